#include "qv-sys/thread_set.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace qv::sys {

namespace {
thread_local ThreadSet* current_set = nullptr;
}

struct ThreadSet::Step {
  Call call;
  void* fn;
  std::size_t n;
  std::size_t workers;
  std::atomic<std::size_t> next{0};
  // Guarded by lock_: the workers that joined (the caller first), and those
  // of them still running tasks.
  std::size_t joined = 1;
  std::size_t running = 1;

  void work(std::size_t w) {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) call(fn, i, w);
  }
};

ThreadSet::ThreadSet(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { serve(); });
}

ThreadSet::~ThreadSet() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();
}

ThreadSet* ThreadSet::current() { return current_set; }

ThreadSet::Use::Use(ThreadSet* set) : before_(current_set) { current_set = set; }
ThreadSet::Use::~Use() { current_set = before_; }

void ThreadSet::run(std::size_t n, std::size_t workers, Call call, void* fn) {
  workers = std::min({std::max<std::size_t>(workers, 1), n, threads_.size() + 1});
  if (n == 0) return;
  Step step{call, fn, n, workers};
  if (workers > 1) {
    {
      std::lock_guard hold(lock_);
      open_.push_back(&step);
    }
    if (workers - 1 >= threads_.size())
      wake_.notify_all();
    else
      for (std::size_t w = 1; w < workers; ++w) wake_.notify_one();
  }
  // A task of the caller's that throws anyway (out of memory) leaves the
  // step only once the threads that joined it are done with it.
  std::exception_ptr thrown;
  try {
    step.work(0);
  } catch (...) {
    step.next = n;
    thrown = std::current_exception();
  }
  std::unique_lock hold(lock_);
  std::erase(open_, &step);
  --step.running;
  ended_.wait(hold, [&] { return step.running == 0; });
  if (thrown) std::rethrow_exception(thrown);
}

void ThreadSet::serve() {
  current_set = this;
  std::unique_lock hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || !open_.empty(); });
    if (stopping_) return;
    Step* step = open_.front();
    const std::size_t w = step->joined++;
    ++step->running;
    if (step->joined == step->workers) open_.pop_front();
    hold.unlock();
    step->work(w);
    hold.lock();
    // The caller may end the step as soon as this is seen.
    if (--step->running == 0) ended_.notify_all();
  }
}

}  // namespace qv::sys
