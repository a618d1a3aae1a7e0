// The live shots of this engine process: a spent shot's guard keeps its idea
// in the process-wide live-shot table and holds its request's permits until
// the shot is over; dropping it wakes everyone waiting on a shot. A shot
// leased to this process but no longer live here has lost its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-replies/progress_notice.h"
#include "qv-sys/cancel.h"
#include "qv-sys/semaphore.h"
#include "qv-sys/task_tracker.h"

namespace qv::shot_task {

// The lease of this engine process, fixed on first use.
const shots::Lease& me();

// The engine's shot state: a change counter raised, with every watcher
// woken, each time a shot run held in this engine ends; the counts of
// requests waiting on each idea; the tracker that shutdown waits on for shot
// tasks, and the token it cancels them with.
class ShotState {
 public:
  static constexpr std::uint64_t kEngineWaiters = 32;
  static constexpr std::uint64_t kIdeaWaiters = 4;

  std::uint64_t changes() const;
  void raise();

  enum class Woke { cancelled, changed, timed_out };
  // Waits until the counter moves past `seen`, the deadline or the token,
  // checked in that order.
  Woke wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                   const sys::CancelToken& cancel) const;

  // One counted waiter on an idea; the count drops when it is destroyed.
  class WaitSlot {
   public:
    WaitSlot(WaitSlot&&) noexcept = default;
    WaitSlot& operator=(WaitSlot&&) noexcept = default;
    ~WaitSlot();

   private:
    friend class ShotState;
    WaitSlot(std::shared_ptr<ShotState> state, std::string idea_id)
        : state_(std::move(state)), idea_id_(std::move(idea_id)) {}
    std::shared_ptr<ShotState> state_;
    std::string idea_id_;
  };
  // None when 32 requests wait in the engine or 4 on this idea already.
  static std::optional<WaitSlot> take_slot(const std::shared_ptr<ShotState>& state, std::string idea_id);
  std::uint64_t waiting(std::string_view idea_id) const;

  sys::TaskTracker tasks;
  sys::CancelToken cancel;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> waiters_;
};

class ShotGuard {
 public:
  // Enters the idea into the live-shot table; none when it is live already.
  // Dropping the guard raises the engine's change counter.
  static std::unique_ptr<ShotGuard> enter(std::string idea_id, std::shared_ptr<ShotState> state);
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

// The reruns a live shot's run has done of all it steps through; none before
// it has counted them, or once the shot is no longer live here.
void count_reruns(std::string_view idea_id, std::uint64_t done, std::uint64_t total);
std::optional<replies::ProgressCount> reruns_of(std::string_view idea_id);

}  // namespace qv::shot_task
