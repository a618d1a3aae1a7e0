// qv::sys::Oneshot<T> — one value handed from one thread to a waiter.
//
// Copies share one slot. `set` fills it once (later calls are ignored);
// `wait(token)` gives the value, or none when the token is cancelled first.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "qv-sys/cancel.h"

namespace qv::sys {

template <typename T>
class Oneshot {
 public:
  Oneshot() : s_(std::make_shared<State>()) {}

  void set(T value) const {
    {
      std::lock_guard lock(s_->mu);
      if (s_->value) return;
      s_->value.emplace(std::move(value));
    }
    s_->cv.notify_all();
  }

  std::optional<T> wait(const CancelToken& token) const {
    auto s = s_;
    auto wake = token.on_cancel([s] {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    });
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->value.has_value() || token.cancelled(); });
    if (!s->value) return std::nullopt;
    return std::move(*s->value);
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  std::shared_ptr<State> s_;
};

}  // namespace qv::sys
