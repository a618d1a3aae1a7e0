/*
 * Runs a job on a new thread with a chosen stack size and blocks until it ends, reporting whether
 * it threw or why no thread could start.
 */
#include "qv-sys/stack_thread.h"

#include <pthread.h>

#include "qv-sys/os_error.h"

namespace qv::sys {

namespace {

struct Start {
  const char* name;
  const std::function<void()>* job;
  bool panicked = false;
};

void* thread_main(void* arg) {
  auto* start = static_cast<Start*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  try {
    (*start->job)();
  } catch (...) {
    // The exception itself is dropped; only this flag reaches the caller.
    start->panicked = true;
  }
  return nullptr;
}

}  // namespace

std::expected<ThreadEnd, std::string> run_on_stack_thread(const char* name, std::size_t stack_bytes,
                                                          const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return std::unexpected(os_error_text(err));
  Start start{name, &job};
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (!err) err = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (err) return std::unexpected(os_error_text(err));
  // The thread uses start and job from this caller's frame, so the join must come before returning
  // and before reading panicked, which has no lock.
  pthread_join(thread, nullptr);
  return start.panicked ? ThreadEnd::panicked : ThreadEnd::finished;
}

}  // namespace qv::sys
