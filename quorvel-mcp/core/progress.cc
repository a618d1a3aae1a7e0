/*
 * Turns progress notices into rising values and queues them between threads, with a close that
 * lets the reader drain what is left.
 */
#include "quorvel-mcp/core/progress.h"

#include <utility>

namespace qv::mcp {

ProgressScale::Point ProgressScale::next(const std::optional<ProgressCount>& count) {
  if (count && count->total != 0 && count->done <= count->total) {
    // A later request counts other units: its counts are not this call's.
    if (!total_) total_ = count->total;
    if (count->total == *total_ && count->done > done_) {
      done_ = count->done;
      since_ = 0;
    }
  }
  // A count of 3 of 10 gives 3; two notices without a count then give 3.5 and about 3.67, and a
  // count of 5 of 10 gives 5.
  const double steps = static_cast<double>(since_);
  ++since_;
  return Point{static_cast<double>(done_) + steps / (steps + 1), total_};
}

bool ProgressChannel::push(ProgressItem item) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    items_.push_back(std::move(item));
  }
  cv_.notify_one();
  return true;
}

void ProgressChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<ProgressItem> ProgressChannel::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
  // Empty after the wait means closed; items queued before the close are still handed out first.
  if (items_.empty()) return std::nullopt;
  ProgressItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

}  // namespace qv::mcp
