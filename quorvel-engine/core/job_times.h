// JobTimes: for each held slice and code identity, the shortest time one
// placed run took, kept for the life of the engine to plan confirmations.
// Shared by all requests; the lock is held for one lookup or update only.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qv::core {

class JobTimes {
 public:
  using Duration = std::chrono::nanoseconds;
  static constexpr std::size_t kMaxKeys = 4096;

  // Keeps the shorter of the stored and the new time and gives the stored
  // one. A new key when the table is full empties it first.
  Duration record(const std::string& slice_id, const std::string& code_id, Duration took);
  Duration for_confirm(const std::string& slice_id, const std::string& code_id, Duration fallback) const;
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Duration> times_;
};

}  // namespace qv::core
