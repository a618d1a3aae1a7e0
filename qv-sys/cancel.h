// qv::sys::CancelToken — a request's stop token.
//
// Cancellation is cooperative: `cancel()` only marks the token and wakes every
// wait that watches it. Every blocking wait in the engine (permits, sleeps,
// job results, child processes, lock polls) takes a token and returns early
// once it is cancelled. Tokens are cheap shared handles: copies observe and
// cancel the same state. Tokens are independent: cancelling one never cancels
// another.
//
//   CancelToken t;
//   if (sleep_for(50ms, t) == Wait::cancelled) return cancelled_error();
//   auto reg = t.on_cancel([&] { wake_my_waiter(); });  // for custom waits
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::sys {

namespace detail {
struct TokenState;
}

enum class Wait { done, cancelled };

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool cancelled() const;

  // Waits until cancelled or the deadline: Wait::cancelled or Wait::done.
  Wait wait_until(std::chrono::steady_clock::time_point deadline) const;

  // While the returned registration lives, `fn` runs once when the token is
  // cancelled (at once, on this thread, when it already is). `fn` must not
  // block; it typically notifies a condition variable that it co-owns.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class CancelToken;
    std::shared_ptr<detail::TokenState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<detail::TokenState> state_;
};

// Sleeps for `d` unless the token is cancelled first.
Wait sleep_for(std::chrono::steady_clock::duration d, const CancelToken& token);

}  // namespace qv::sys
