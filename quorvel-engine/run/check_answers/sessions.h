// Sessions of unboxed runs: strategy runs without the worker sandbox could
// reach the cut key and the saved answers in the per-user base folder, so the
// first such run of a folder takes the store's lock and copies both files,
// and the end of the last one puts back or re-keys what it finds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel-engine/run/check_answers/lock.h"

namespace qv::check_answers {

struct Session {
  std::optional<std::string> cut_key;  // `check-cut-v2.key` when the session began
  std::optional<std::string> answers;  // `check-answers.v1` likewise
  std::size_t count = 0;               // live permits sharing the session
  std::optional<Lock> lock;            // held for the whole session, when it could be had
  // The files were there but their lock could not be had: the copies may be
  // another engine's half-written pair, so the end leaves the files alone.
  bool lock_refused = false;
  std::chrono::milliseconds lock_wait{kLockWait};
};

struct SessionTable {
  std::mutex mutex;
  // Keys are base folders compared component by component.
  std::map<std::filesystem::path, Session> sessions;
};

// The process-wide table, held while a session begins or ends (including
// the wait for the store's lock and the repair's file work). Never destroyed,
// so that a permit dropped late in the process's exit still finds it.
extern SessionTable& SESSIONS;

// One unboxed run's share of its base folder's session; dropping it ends the
// share, and the last one ends the session.
class UnboxedGuard {
 public:
  UnboxedGuard(UnboxedGuard&& other) noexcept;
  UnboxedGuard& operator=(UnboxedGuard&& other) noexcept;
  UnboxedGuard(const UnboxedGuard&) = delete;
  UnboxedGuard& operator=(const UnboxedGuard&) = delete;
  ~UnboxedGuard();

  const std::filesystem::path& base() const { return base_; }

 private:
  friend UnboxedGuard begin_unboxed(const std::filesystem::path&, std::chrono::milliseconds);
  explicit UnboxedGuard(std::filesystem::path base) : base_(std::move(base)), live_(true) {}
  void release() noexcept;

  std::filesystem::path base_;
  bool live_ = false;
};

// Joins the base folder's session or begins one: when either file exists
// (an empty one too) the store's lock is taken, waiting up to `lock_wait`;
// when it cannot be had a standard-error line says so and the run goes on
// without it, and its end then leaves the files alone. The copies are read
// under the lock; unreadable files count as missing. A session begun with
// neither file takes the lock at its end, before it removes what appeared.
// Never fails.
UnboxedGuard begin_unboxed(const std::filesystem::path& base, std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace qv::check_answers
