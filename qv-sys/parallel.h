// Runs tasks 0..n-1 on up to `workers` threads (the caller's included), for
// the independent pieces of one large job: text chunks, columns, lines.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::sys {

// The threads one large read or scan may use.
inline std::size_t parallel_workers() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw, 1, 8);
}

// The threads one large computation over data already in memory may use:
// every core, as it reads far less memory than it computes.
inline std::size_t compute_workers() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

// The cores this process may run on.
inline std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Tasks are handed out in increasing order; fn(task, worker) is told which
// of the workers (0 to workers - 1) runs it, so workers can keep buffers.
// Tasks must not throw; each writes only its own results.
template <class Fn>
void parallel_for_workers(std::size_t n, std::size_t workers, Fn&& fn) {
  workers = std::max<std::size_t>(1, std::min(workers, n));
  std::atomic<std::size_t> next{0};
  auto run = [&](std::size_t w) {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i, w);
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(run, w);
  run(0);
}

template <class Fn>
void parallel_for(std::size_t n, std::size_t workers, Fn&& fn) {
  parallel_for_workers(n, workers, [&](std::size_t i, std::size_t) { fn(i); });
}

// The same for tasks that may throw: the first exception skips the tasks not
// yet started and is thrown again here once every worker has ended.
template <class Fn>
void parallel_for_throwing(std::size_t n, std::size_t workers, Fn&& fn) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  std::atomic<bool> failed{false};
  parallel_for(n, workers, [&](std::size_t i) {
    if (failed) return;
    try {
      fn(i);
    } catch (...) {
      std::lock_guard hold(failure_lock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// fn(i) for every i in 0..n-1, the indices handed out `chunk` at a time: for
// many tasks too small to be handed out one by one. Tasks may throw, as in
// parallel_for_throwing.
template <class Fn>
void parallel_for_chunked(std::size_t n, std::size_t chunk, std::size_t workers, Fn&& fn) {
  parallel_for_throwing((n + chunk - 1) / chunk, workers, [&](std::size_t c) {
    for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) fn(i);
  });
}

}  // namespace qv::sys
