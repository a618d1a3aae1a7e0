// The answer store's exclusive advisory lock on `check-answers.lock`, shared
// by every engine process of the user.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>

#include "qv-sys/fd.h"
#include "quorvel-engine/run/check_answers/store_error.h"

namespace qv::check_answers {

// How long a taker waits for another holder before it answers Busy.
inline constexpr std::chrono::milliseconds kLockWait{30000};

class Lock {
 public:
  // Makes the folder (owner-only, with its parents) when missing, opens or
  // creates its lock file (0600, never truncated) and takes the lock without
  // blocking, retrying every 50 ms until `wait` has passed on the monotonic
  // clock. Still held elsewhere then: Busy; any other failure: Unusable with
  // "{path}: {error}".
  static std::expected<Lock, StoreError> take(const std::filesystem::path& folder,
                                              std::chrono::milliseconds wait = kLockWait);

  Lock(Lock&&) noexcept = default;
  Lock& operator=(Lock&& other) noexcept;
  ~Lock();

 private:
  explicit Lock(sys::Fd file) : file_(std::move(file)) {}
  void release() noexcept;

  sys::Fd file_;
};

}  // namespace qv::check_answers
