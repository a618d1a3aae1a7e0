/*
 * Matches answers and progress to waiting requests by id, and passes queued lines to a blocking
 * reader. Each class guards its state with its own mutex but fills replies, pushes progress and
 * notifies after releasing it. Closing is final: later put and push calls return false.
 */
#include "quorvel-mcp/gateway/waiters.h"

#include <utility>
#include <vector>

namespace qv::mcp::child {

bool Waiters::put(std::uint64_t id, Waiter waiter) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  table_.insert_or_assign(id, std::move(waiter));
  return true;
}

void Waiters::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  table_.erase(id);
}

void Waiters::progress(std::uint64_t id, ProgressItem item) {
  std::shared_ptr<ProgressChannel> sink;
  {
    std::lock_guard lock(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    // Copies the shared pointer, so the channel outlives a waiter removed before the push.
    sink = it->second.progress;
  }
  if (sink) sink->push(std::move(item));
}

void Waiters::answer(std::uint64_t id, Outcome outcome) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return;
    // Taking the entry out under the lock means a second answer, or fail_all, cannot set the same
    // reply again.
    waiter = std::move(it->second);
    table_.erase(it);
  }
  waiter->reply.set(std::move(outcome));
}

void Waiters::fail_all() {
  std::map<std::uint64_t, Waiter> taken;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    taken.swap(table_);
  }
  for (auto& [id, waiter] : taken) {
    waiter.reply.set(std::unexpected(EngineError::local("engine_stopped", kStoppedMessage)));
  }
}

bool LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    lines_.push_back(std::move(line));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> LineQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !lines_.empty(); });
  // Tested before the lines, so closing wins over queued work.
  if (closed_) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void LineQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    lines_.clear();
  }
  cv_.notify_all();
}

}  // namespace qv::mcp::child
