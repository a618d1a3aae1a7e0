// qv::sys::TaskTracker — counts running tasks so that shutdown can wait.
//
// `track()` gives a guard that counts one task until it is destroyed. After
// `close()` the tracker is done once the count reaches zero; `wait_until`
// waits for that or a deadline. Tracking after close still counts (a task
// already on its way), it only never reopens the tracker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qv::sys {

class TaskTracker {
 public:
  TaskTracker();

  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class TaskTracker;
    struct State;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  Guard track();
  void close();
  std::size_t running() const;
  // True when closed and no task runs, before the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<Guard::State> state_;
};

}  // namespace qv::sys
