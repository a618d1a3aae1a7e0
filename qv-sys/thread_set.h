// A set of threads kept for the length of one large job, so that
// its many short parallel steps do not each start and end threads of their
// own (a thread's end costs every core an address-cache flush).
//
// for_workers(n, workers, fn) is parallel_for_workers on the set: the caller
// runs tasks too, idle threads of the set join up to `workers` in all, and
// it returns once every task has ended. Steps may run at once and nest (a
// task may start a step): a step never waits for a task not yet started, as
// its caller takes those itself. Tasks must not throw.
//
// ThreadSet::current() is the set a thread works for: the set's own threads,
// and a thread inside a ThreadSet::Use, see it; other threads see nullptr.
// The destructor ends the threads; no step may still be running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv-sys/parallel.h"

namespace qv::sys {

class ThreadSet {
 public:
  // `threads` threads besides the callers'.
  explicit ThreadSet(std::size_t threads);
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  std::size_t size() const { return threads_.size(); }

  template <class Fn>
  void for_workers(std::size_t n, std::size_t workers, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    const Call call = [](void* f, std::size_t i, std::size_t w) { (*static_cast<F*>(f))(i, w); };
    run(n, workers, call, const_cast<void*>(static_cast<const void*>(&fn)));
  }

  template <class Fn>
  void for_each(std::size_t n, std::size_t workers, Fn&& fn) {
    for_workers(n, workers, [&](std::size_t i, std::size_t) { fn(i); });
  }

  static ThreadSet* current();

  // Makes `set` the current set of this thread while it lives.
  class Use {
   public:
    explicit Use(ThreadSet* set);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ThreadSet* before_;
  };

 private:
  using Call = void (*)(void*, std::size_t, std::size_t);
  struct Step;

  void run(std::size_t n, std::size_t workers, Call call, void* fn);
  void serve();

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  // Steps that more threads may still join.
  std::deque<Step*> open_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// parallel_for_workers on the current thread's set, or on threads of its own
// where there is none.
template <class Fn>
void parallel_for_workers_in_set(std::size_t n, std::size_t workers, Fn&& fn) {
  if (ThreadSet* set = ThreadSet::current())
    set->for_workers(n, workers, fn);
  else
    parallel_for_workers(n, workers, fn);
}

template <class Fn>
void parallel_for_in_set(std::size_t n, std::size_t workers, Fn&& fn) {
  parallel_for_workers_in_set(n, workers, [&](std::size_t i, std::size_t) { fn(i); });
}

}  // namespace qv::sys
