/*
 * Finds and changes run times under one mutex, so that looking up a key and then adding or
 * lowering its time is a single step for other threads.
 */
#include "quorvel-engine/core/job_times.h"

#include <algorithm>

namespace qv::core {

JobTimes::Duration JobTimes::record(const std::string& slice_id, const std::string& code_id, Duration took) {
  std::lock_guard guard(lock_);
  auto key = std::make_pair(slice_id, code_id);
  auto it = times_.find(key);
  if (it == times_.end()) {
    // Reached only for a key not yet held, so a known key never clears the table. At 4096 entries
    // it drops to 0 and then holds just the new one.
    if (times_.size() >= kMaxKeys) times_.clear();
    return times_.emplace(std::move(key), took).first->second;
  }
  it->second = std::min(it->second, took);
  return it->second;
}

JobTimes::Duration JobTimes::for_confirm(const std::string& slice_id, const std::string& code_id,
                                         Duration fallback) const {
  std::lock_guard guard(lock_);
  auto it = times_.find(std::make_pair(slice_id, code_id));
  return it == times_.end() ? fallback : it->second;
}

std::size_t JobTimes::size() const {
  std::lock_guard guard(lock_);
  return times_.size();
}

}  // namespace qv::core
