// The live shots of this engine process: a spent shot's guard keeps its idea
// in the process-wide live-shot table and holds its request's permits until
// the shot is over; dropping it wakes everyone waiting on the shot. A shot
// leased to this process but no longer live here has lost its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-sys/semaphore.h"

namespace qv::shot_task {

// The lease of this engine process, fixed on first use.
const shots::Lease& me();

// What waiters of one shot watch: closed once its guard is gone.
class ShotState {
 public:
  void close();
  bool closed() const;
  // Waits until closed or the deadline; whether it closed.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
};

class ShotGuard {
 public:
  // Enters the idea into the live-shot table; none when it is live already.
  static std::unique_ptr<ShotGuard> enter(std::string idea_id);
  ~ShotGuard();
  ShotGuard(const ShotGuard&) = delete;
  ShotGuard& operator=(const ShotGuard&) = delete;

  // Keeps the permit until the guard is dropped.
  void hold(sys::Semaphore::Permit permit) { permits_.push_back(std::move(permit)); }
  const std::shared_ptr<ShotState>& state() const { return state_; }

 private:
  ShotGuard(std::string key, std::shared_ptr<ShotState> state) : key_(std::move(key)), state_(std::move(state)) {}

  std::string key_;
  std::vector<sys::Semaphore::Permit> permits_;
  std::shared_ptr<ShotState> state_;
};

bool is_live(std::string_view idea_id);

}  // namespace qv::shot_task
