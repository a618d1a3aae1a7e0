// A shot answers at its reply time and not before, and the work behind its
// grade must not run past that time. `ReplyAt` holds the reply time on the
// monotonic clock (steady_clock: CLOCK_MONOTONIC, which does not count
// suspend, so a sleeping computer makes a shot late, never early) and on the
// wall clock; `Work` is one task that can be awaited within a deadline and
// is aborted when dropped; `alarm` is the body of the plain thread that
// watches a deadline on its own, so the deadline holds even when the waiter
// is slow to wake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qv-sys/blocking_pool.h"
#include "qv-sys/cancel.h"

namespace qv::confirm {

using Clock = std::chrono::steady_clock;

struct ReplyAt {
  Clock::time_point deadline;
  std::uint64_t reply_ns = 0;
  bool wait = true;  // false: the shot may answer as soon as it is graded

  // The time left is reply_ns minus the wall clock now, at least 0.
  static ReplyAt of(std::uint64_t reply_ns, bool wait);

  // At once when not waiting; else sleeps to the deadline, then polls the
  // wall clock every 5 ms until reply_ns. False when cancelled first.
  bool wait_out(const sys::CancelToken& cancel) const;
};

namespace reply_grid {

// A plain channel of unit messages: the waiter of a `within` holds the
// sending side and closes it when it returns.
class Channel {
 public:
  void close();
  // True when a message came or the channel closed before the deadline.
  bool wait_until(Clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
};

// The alarm's sending end: fires once; firing a receiver that is gone is a no-op.
using Fire = std::function<void()>;

// Thread body: waits on the channel until the deadline and fires when the
// wait timed out; a closed channel ends it without firing.
void alarm(std::shared_ptr<Channel> channel, Clock::time_point deadline, Fire fire);

// Starts `alarm` on a detached thread named "reply-alarm"; false when no
// thread could be started.
bool start_alarm(std::shared_ptr<Channel> channel, Clock::time_point deadline, Fire fire);

enum class JoinFailure { cancelled, panicked };
template <class T>
using Joined = std::expected<T, JoinFailure>;

// One task on the blocking pool with its own stop token. Aborting cancels the
// token; the task stops at its next check of it, and a task that ends after
// an abort counts as cancelled whatever it returned.
template <class T>
class Work {
 public:
  using Task = std::function<T(const sys::CancelToken&)>;

  static Work spawn(sys::BlockingPool& pool, Task task) {
    auto s = std::make_shared<State>();
    bool spawned = pool.spawn([s, task = std::move(task)] {
      Joined<T> out = std::unexpected(JoinFailure::cancelled);
      try {
        T value = task(s->abort);
        if (!s->abort.cancelled()) out = std::move(value);
      } catch (...) {
        out = std::unexpected(JoinFailure::panicked);
      }
      s->finish(std::move(out));
    });
    if (!spawned) s->finish(std::unexpected(JoinFailure::cancelled));
    return Work(std::move(s));
  }

  Work(Work&&) noexcept = default;
  Work& operator=(Work&&) noexcept = default;
  ~Work() {
    if (s_) s_->abort.cancel();
  }

  // The task's result; none on time-out, after which the task is aborted.
  std::optional<Joined<T>> within(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
      std::unique_lock lock(s_->mutex);
      s_->changed.wait(lock, [&] { return s_->result.has_value(); });
      return std::move(s_->result);
    }
    auto channel = std::make_shared<Channel>();
    std::weak_ptr<State> weak = s_;
    start_alarm(channel, *deadline, [weak] {
      if (auto s = weak.lock()) s->ring();
    });
    std::optional<Joined<T>> answer;
    {
      std::unique_lock lock(s_->mutex);
      // Completion is checked before either time-out.
      s_->changed.wait_until(lock, *deadline, [&] { return s_->result.has_value() || s_->rung; });
      if (s_->result) answer = std::move(s_->result);
      s_->rung = false;
    }
    channel->close();
    if (!answer) s_->abort.cancel();
    return answer;
  }

  // Asks the task to stop; it then ends as cancelled.
  void abort() const {
    if (s_) s_->abort.cancel();
  }

  // Aborts the task and waits until it has ended, dropping its result.
  void stopped() {
    if (!s_) return;
    s_->abort.cancel();
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return s_->ended; });
    s_.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Joined<T>> result;
    bool ended = false;
    bool rung = false;
    sys::CancelToken abort;

    void finish(Joined<T> out) {
      {
        std::lock_guard lock(mutex);
        result.emplace(std::move(out));
        ended = true;
      }
      changed.notify_all();
    }
    void ring() {
      {
        std::lock_guard lock(mutex);
        rung = true;
      }
      changed.notify_all();
    }
  };

  explicit Work(std::shared_ptr<State> s) : s_(std::move(s)) {}

  std::shared_ptr<State> s_;
};

}  // namespace reply_grid
}  // namespace qv::confirm
