// qv::sys::InOrder<R> — independent tasks run side by side, their results
// taken one by one in task order, as a plain loop over them would take them.
//
// Tasks 0..n-1 start in increasing order on up to `workers` threads of its
// own, never more than two per worker beyond the one the caller takes next
// (or `Width`'s threads and window). With one worker no thread starts:
// take(i) runs task i on the caller's own thread, which is exactly the plain
// loop.
//
// Each task is handed a token, cancelled by the caller's token and by stop(),
// and a progress callback. What a task says is held until the caller takes
// it; take(i) first sends on what task i said so far and then lets it speak
// as it goes, so the sink hears every task's texts in task order, after
// whatever the caller said before taking it. Texts of a task never taken are
// dropped.
//
// stop() starts no further task and cancels the running ones; the destructor
// stops and waits for every running task, whose results are dropped. A task
// that throws has its exception thrown again from take().
//
// With `ends`, a result it holds true for ends the line there: the caller
// takes no task after it, so none after it starts any more and those running
// are cancelled at once, not when the caller gets that far.
//
//   InOrder<Result> runs(n, workers, ctx.cancel, sink, [&](std::size_t i, const CancelToken& t, const Say& say) {...});
//   for (std::size_t i = 0; i < n; ++i) { Result r = runs.take(i); if (!r) { runs.stop(); break; } }
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qv-sys/cancel.h"

namespace qv::sys {

// The threads that run the tasks, and how far beyond the task the caller
// takes next they may have started (at least one).
struct Width {
  std::size_t threads;
  std::size_t ahead;
};

template <class R>
class InOrder {
 public:
  using Say = std::function<void(std::string_view)>;
  using Task = std::function<R(std::size_t index, const CancelToken& cancel, const Say& say)>;
  using Ends = std::function<bool(const R&)>;

  InOrder(std::size_t n, std::size_t workers, const CancelToken& outer, Say sink, Task task, Ends ends = nullptr)
      : InOrder(n, Width{workers, 2 * std::max<std::size_t>(workers, 1)}, outer, std::move(sink), std::move(task),
                std::move(ends)) {}

  InOrder(std::size_t n, Width width, const CancelToken& outer, Say sink, Task task, Ends ends = nullptr)
      : s_(n, std::move(sink), std::move(task), std::move(ends)) {
    s_.ahead = std::max<std::size_t>(width.ahead, 1);
    link_ = outer.on_cancel([c = s_.cancel] { c.cancel(); });
    const std::size_t threads = width.threads;
    if (threads <= 1 || n <= 1) return;
    s_.inline_tasks = false;
    threads_.reserve(std::min(threads, n));
    try {
      for (std::size_t w = 0; w < std::min(threads, n); ++w) threads_.emplace_back([this] { work(s_); });
    } catch (const std::system_error&) {
      // Fewer threads than asked; with none, the tasks run in take().
      if (threads_.empty()) s_.inline_tasks = true;
    }
  }

  ~InOrder() {
    stop();
    threads_.clear();  // joins
  }

  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // Task i's result; i counts 0, 1, 2, ... and each is taken once, before stop().
  R take(std::size_t i) {
    State& s = s_;
    if (s.inline_tasks) {
      {
        std::lock_guard lock(s.mu);
        s.live = i;
      }
      return s.task(i, s.cancel, s.sink);
    }
    std::unique_lock lock(s.mu);
    s.live = i;
    for (const std::string& text : s.held[i]) s.sink(text);
    s.held[i].clear();
    s.changed.wait(lock, [&] { return s.done[i]; });
    s.next_take = i + 1;
    Slot slot = std::move(s.slots[i]);
    s.slots[i].reset();
    lock.unlock();
    s.changed.notify_all();
    if (slot->failure) std::rethrow_exception(slot->failure);
    return std::move(*slot->result);
  }

  // Whether task i has finished, its result waiting to be taken; never so
  // when the tasks run on the caller's thread.
  bool done(std::size_t i) {
    std::lock_guard lock(s_.mu);
    return !s_.inline_tasks && i < s_.n && s_.done[i];
  }

  // done(i), waiting up to `wait` for task i to finish.
  bool done_within(std::size_t i, std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(s_.mu);
    if (s_.inline_tasks || i >= s_.n) return false;
    return s_.changed.wait_for(lock, wait, [&] { return s_.done[i] || s_.stopped; }) && s_.done[i];
  }

  void stop() {
    {
      std::lock_guard lock(s_.mu);
      s_.stopped = true;
    }
    s_.cancel.cancel();
    s_.changed.notify_all();
  }

 private:
  struct Done {
    std::optional<R> result;
    std::exception_ptr failure;
  };
  using Slot = std::optional<Done>;

  struct State {
    State(std::size_t n, Say sink_, Task task_, Ends ends_)
        : n(n), sink(std::move(sink_)), task(std::move(task_)), ends(std::move(ends_)), slots(n), done(n, false),
          held(n), tokens(n), last(n) {}
    std::mutex mu;
    std::condition_variable changed;  // a result, a take or a stop
    const std::size_t n;
    const Say sink;
    const Task task;
    const Ends ends;
    CancelToken cancel;
    std::size_t ahead = 2;
    bool inline_tasks = true;
    std::vector<Slot> slots;
    std::vector<bool> done;
    std::vector<std::vector<std::string>> held;  // texts said before their task was taken
    std::vector<std::optional<CancelToken>> tokens;  // of the tasks started and not done
    std::size_t last;  // no task after this one is wanted (n: none is ruled out yet)
    std::size_t live = static_cast<std::size_t>(-1);
    std::size_t next_start = 0, next_take = 0;
    bool stopped = false;
  };

  static void work(State& s) {
    std::unique_lock lock(s.mu);
    while (true) {
      const auto no_more = [&] { return s.stopped || s.next_start >= s.n || (s.last < s.n && s.next_start > s.last); };
      s.changed.wait(lock, [&] { return no_more() || s.next_start < s.next_take + s.ahead; });
      if (no_more()) break;
      const std::size_t i = s.next_start++;
      // Its own token, so that a line ended before it cancels it alone.
      const CancelToken own;
      s.tokens[i] = own;
      lock.unlock();
      const Say say = [&s, i](std::string_view text) {
        std::lock_guard guard(s.mu);
        if (s.live == i)
          s.sink(text);
        else if (!s.stopped)
          s.held[i].emplace_back(text);
      };
      Done out;
      {
        const CancelToken::Registration linked = s.cancel.on_cancel([own] { own.cancel(); });
        try {
          out.result.emplace(s.task(i, own, say));
        } catch (...) {
          out.failure = std::current_exception();
        }
      }
      const bool ends_here = s.ends && out.result && s.ends(*out.result);
      lock.lock();
      s.tokens[i].reset();
      if (ends_here && i < s.last) {
        s.last = i;
        for (std::size_t j = i + 1; j < s.n; ++j)
          if (s.tokens[j]) s.tokens[j]->cancel();
      }
      s.slots[i].emplace(std::move(out));
      s.done[i] = true;
      s.changed.notify_all();
    }
  }

  State s_;
  CancelToken::Registration link_;
  std::vector<std::jthread> threads_;  // last, so they are joined before the state goes
};

}  // namespace qv::sys
