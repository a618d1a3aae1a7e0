/*
 * Hands out permits in ticket order from one mutex-guarded state that the semaphore and its
 * permits share, so a permit may outlive the semaphore. A blocked acquire queues a ticket and
 * sleeps until it is at the front with a permit free, or its token is cancelled. Release, grant
 * and withdrawal each wake every waiter, since only the front one may proceed.
 */
#include "qv-sys/semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace qv::sys {

struct Semaphore::Permit::State {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t permits;
  std::deque<std::uint64_t> queue;  // tickets of waiters, oldest first
  std::uint64_t next_ticket = 0;

  void release() {
    {
      std::lock_guard lock(mu);
      ++permits;
    }
    cv.notify_all();
  }
};

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<Permit::State>()) {
  state_->permits = permits;
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    if (state_) state_->release();
    state_ = std::move(o.state_);
  }
  return *this;
}

Semaphore::Permit::~Permit() {
  if (state_) state_->release();
}

std::optional<Semaphore::Permit> Semaphore::acquire(const CancelToken& token) {
  auto s = state_;
  auto wake = token.on_cancel([s] {
    // Taking the mutex keeps a cancellation from falling between a waiter's check of the token and
    // its sleep, where the wakeup would be lost.
    std::lock_guard lock(s->mu);
    s->cv.notify_all();
  });
  std::unique_lock lock(s->mu);
  const std::uint64_t ticket = s->next_ticket++;
  s->queue.push_back(ticket);
  s->cv.wait(lock, [&] { return (s->queue.front() == ticket && s->permits > 0) || token.cancelled(); });
  // A grant wins when the token is cancelled at the same moment.
  if (s->queue.front() == ticket && s->permits > 0) {
    s->queue.pop_front();
    --s->permits;
    lock.unlock();
    s->cv.notify_all();  // the next in line may find a permit too
    return Permit(s);
  }
  // A withdrawn ticket may stand anywhere in the queue; left there, it would block everyone behind
  // it on reaching the front.
  s->queue.erase(std::find(s->queue.begin(), s->queue.end(), ticket));
  lock.unlock();
  s->cv.notify_all();
  return std::nullopt;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mu);
  if (!state_->queue.empty() || state_->permits == 0) return std::nullopt;
  --state_->permits;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mu);
  return state_->permits;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

}  // namespace qv::sys
