#include "quorvel-engine/run/check_answers/sessions.h"

#include <exception>

#include "quorvel-engine/run/check_answers/files.h"
#include "quorvel-engine/run/check_answers/repair.h"
#include "quorvel-engine/core/diag.h"

namespace qv::check_answers {

namespace fs = std::filesystem;

SessionTable& SESSIONS = *new SessionTable;

namespace {

// Repeated separators and `.` components name the same folder.
fs::path session_key(const fs::path& base) {
  fs::path key;
  for (const auto& part : base) {
    if (part.empty() || part == ".") continue;
    key /= part;
  }
  return key;
}

std::optional<std::string> read_or_none(const fs::path& path) {
  auto bytes = read_opt(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A file that is there, or that cannot be read: the repair has to look at it.
bool something_at(const fs::path& path) {
  auto bytes = read_opt(path);
  return !bytes || bytes->has_value();
}

}  // namespace

UnboxedGuard begin_unboxed(const fs::path& base, std::chrono::milliseconds lock_wait) {
  fs::path key = session_key(base);
  std::lock_guard hold(SESSIONS.mutex);
  if (auto it = SESSIONS.sessions.find(key); it != SESSIONS.sessions.end()) {
    ++it->second.count;
    return UnboxedGuard(std::move(key));
  }
  Session session;
  session.count = 1;
  const bool either = read_or_none(base / kKeyFile) || read_or_none(base / kAnswersFile);
  if (either) {
    auto lock = Lock::take(base, lock_wait);
    if (lock) {
      session.lock.emplace(std::move(*lock));
    } else {
      session.lock_refused = true;
      diag("an unboxed run goes on without the answer store lock: " + lock.error().debug());
    }
  }
  session.lock_wait = lock_wait;
  session.cut_key = read_or_none(base / kKeyFile);
  session.answers = read_or_none(base / kAnswersFile);
  SESSIONS.sessions.emplace(key, std::move(session));
  return UnboxedGuard(std::move(key));
}

UnboxedGuard::UnboxedGuard(UnboxedGuard&& other) noexcept
    : base_(std::move(other.base_)), live_(std::exchange(other.live_, false)) {}

UnboxedGuard& UnboxedGuard::operator=(UnboxedGuard&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::move(other.base_);
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

UnboxedGuard::~UnboxedGuard() { release(); }

void UnboxedGuard::release() noexcept {
  if (!std::exchange(live_, false)) return;
  try {
    std::lock_guard hold(SESSIONS.mutex);
    auto it = SESSIONS.sessions.find(base_);
    if (it == SESSIONS.sessions.end() || --it->second.count > 0) return;
    Session session = std::move(it->second);
    SESSIONS.sessions.erase(it);
    // Without the lock the files may be another engine's: nothing is put back.
    if (session.lock_refused) {
      diag("the cut key and answer store were left as they are after an unboxed run without the answer store lock");
      return;
    }
    if (!session.lock) {
      if (!something_at(base_ / kKeyFile) && !something_at(base_ / kAnswersFile)) return;
      auto lock = Lock::take(base_, session.lock_wait);
      if (!lock) {
        diag("the cut key and answer store were left as they are after an unboxed run: the answer store lock: " +
             lock.error().debug());
        return;
      }
      session.lock.emplace(std::move(*lock));
    }
    if (auto line = repair_after_unboxed(base_, session.cut_key, session.answers)) diag(*line);
    // The store's lock goes back only after the repair, still under the table.
    session.lock.reset();
  } catch (const std::exception& e) {
    // A guard is dropped where nothing can answer a failure; the files stay
    // as far as the repair got, as after any failed repair.
    diag(std::string("the answer store after an unboxed run: ") + e.what());
  } catch (...) {
  }
}

}  // namespace qv::check_answers
