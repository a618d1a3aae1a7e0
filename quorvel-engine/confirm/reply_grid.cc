/*
 * Turns a wall-clock reply time into a monotonic deadline, holds a reply back until both clocks
 * have reached it, and runs a watcher thread that fires when a deadline passes while its channel
 * is still open. Waiter and watcher share one channel, whose mutex guards a flag that is set once
 * and not cleared here.
 */
#include "quorvel-engine/confirm/reply_grid.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "qv-journal/chains/chain_file.h"

namespace qv::confirm {

ReplyAt ReplyAt::of(std::uint64_t reply_ns, bool wait) {
  const std::uint64_t now = shots::now_ns();
  // Both values are unsigned, so a passed time is caught before subtracting: reply_ns 1 leaves 0,
  // which makes the deadline now.
  const std::uint64_t left = reply_ns > now ? reply_ns - now : 0;
  const auto start = Clock::now();
  // The span is compared with the room left on the clock before any adding, since a sum past
  // time_point::max() would overflow; a span that does not fit gives max().
  const auto room = Clock::time_point::max() - start;
  const auto span = std::chrono::nanoseconds(left);
  return ReplyAt{span < room ? start + span : Clock::time_point::max(), reply_ns, wait};
}

bool ReplyAt::wait_out(const sys::CancelToken& cancel) const {
  if (!wait) return true;
  if (cancel.wait_until(deadline) == sys::Wait::cancelled) return false;
  // The wall clock may lag the monotonic one (set back, or a sleep counted
  // on one clock only): the reply never goes out before reply_ns.
  while (shots::now_ns() < reply_ns)
    if (sys::sleep_for(std::chrono::milliseconds(5), cancel) == sys::Wait::cancelled) return false;
  return true;
}

namespace reply_grid {

void Channel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool Channel::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a close that came before this call still counts
  // and returns true at once.
  return changed_.wait_until(lock, deadline, [this] { return closed_; });
}

void alarm(std::shared_ptr<Channel> channel, Clock::time_point deadline, Fire fire) {
  if (!channel->wait_until(deadline) && fire) fire();
}

bool start_alarm(std::shared_ptr<Channel> channel, Clock::time_point deadline, Fire fire) {
  try {
    // The detached thread owns its channel and callback, so it may outlive the call that started
    // it.
    std::thread([channel = std::move(channel), deadline, fire = std::move(fire)]() mutable {
      pthread_setname_np(pthread_self(), "reply-alarm");
      alarm(std::move(channel), deadline, std::move(fire));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace reply_grid
}  // namespace qv::confirm
