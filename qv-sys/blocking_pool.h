// qv::sys::BlockingPool — threads for work that blocks.
//
// The pool grows as jobs need: a job goes to an idle thread when there is
// one and to a new thread otherwise, so no job ever waits for another job to
// finish (a fixed small pool deadlocks, since some jobs wait on others that
// run outside any gate). Threads that stay idle for `keep_alive` end.
// A job runs to its end; nothing interrupts it. An exception escaping a job
// is reported to the owner's report ("a blocking job failed: boom") and
// swallowed: jobs answer their own failures.
//
//   pool.spawn([=] { ... });
//   auto r = run_blocking(pool, token, [] { return heavy(); });  // none if cancelled
//   pool.shutdown(200ms);   // stop taking jobs, wait a little, leave the rest
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv-sys/cancel.h"
#include "qv-sys/oneshot.h"

namespace qv::sys {

class BlockingPool {
 public:
  // Told the text when a job lets an exception escape; called on the job's
  // thread. Without one the text goes to standard error as it is.
  using FailureReport = std::function<void(std::string_view)>;

  explicit BlockingPool(FailureReport report = nullptr,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Waits for every job (shutdown with no limit), except on one of its own
  // threads, which only closes the pool.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // False once the pool is shut down (the job is not run).
  bool spawn(std::function<void()> job);

  // Stops taking jobs and waits up to `grace` for running ones; true when
  // every thread ended in time. Threads still busy are left to finish alone.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t threads() const;
  // Threads waiting for a job.
  std::size_t idle_threads() const;

 private:
  struct State;
  static void worker(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// Runs `fn` on the pool and waits for its result or the token. Cancelled
// (none) leaves the job running on to its end: results are dropped.
template <typename Fn>
auto run_blocking(BlockingPool& pool, const CancelToken& token, Fn fn) -> std::optional<decltype(fn())> {
  using R = decltype(fn());
  Oneshot<R> done;
  if (!pool.spawn([done, fn = std::move(fn)]() mutable { done.set(fn()); })) return std::nullopt;
  return done.wait(token);
}

}  // namespace qv::sys
