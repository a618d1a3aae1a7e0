/*
 * Keeps check outcomes and try counts on disk, so they outlast the process. Each operation hands
 * `with_body` a step that edits the parsed body and says whether to write it back. A check starts
 * with `begin`, which answers at once or counts a try, and ends in `save_pass`, `poison` or
 * `finalize`. Final records and tries are kept per content; a pass also needs the same positions
 * and key.
 */
#include "quorvel-engine/checks/answers/file_store.h"

#include <algorithm>

#include "qv-sys/os.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/checks/answers/final_answers.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "quorvel-engine/run/check_answers/key_pair.h"

namespace qv::check_answers {

namespace {

std::string hex_of(const Bytes32& bytes) { return sys::hex(bytes); }

std::string_view text_of(const Bytes32& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

bool has_pass(const Body& body, const std::string& c, const std::string& p) {
  return std::any_of(body.answers.begin(), body.answers.end(),
                     [&](const Answer& a) { return a.c == c && a.p == p; });
}

// A clock set before the epoch gives 0, as a negative count would wrap to a huge unsigned number.
std::uint64_t now_seconds() {
  const auto since = sys::os().wall_clock().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

NotVerified store_reason(const StoreError& error) {
  if (error.kind() == StoreError::Kind::Busy) return NotVerified::of(NotVerified::Kind::AnswersBusy);
  return NotVerified::answers_unreadable(error.message());
}

FileStore::FileStore(std::filesystem::path dir, Bytes32 key, std::chrono::milliseconds lock_wait)
    : dir_(std::move(dir)), key_(key), key_fp_(check_answers::key_fp(text_of(key))), lock_wait_(lock_wait) {}

template <typename T>
std::expected<T, NotVerified> FileStore::with_body(const Step<T>& step) {
  // Held until return, so no other holder of the lock can write between the read and the write.
  auto lock = Lock::take(dir_, lock_wait_);
  if (!lock) return std::unexpected(store_reason(lock.error()));
  const auto path = dir_ / kAnswersFile;
  auto bytes = read_opt(path);
  if (!bytes) return std::unexpected(NotVerified::answers_unreadable(bytes.error()));
  // A missing file is an error, not an empty body: starting afresh would forget failures and reset
  // the tries.
  if (!*bytes)
    return std::unexpected(NotVerified::answers_unreadable("The saved answers file is gone, but its key file is still there."));
  auto body = parse(**bytes);
  if (!body) return std::unexpected(NotVerified::answers_unreadable(body.error()));
  auto [result, changed] = step(*body);
  if (changed) {
    // If the write fails the result is dropped, so `begin` never hands out a try that was not
    // recorded.
    if (auto w = write_atomic(path, encode(*body)); !w) return std::unexpected(NotVerified::answers_unreadable(w.error()));
  }
  return std::move(result);
}

std::expected<std::optional<Outcome>, NotVerified> FileStore::settled(const Bytes32& content) {
  const std::string c = hex_of(content);
  return with_body<std::optional<Outcome>>([&](Body& body) { return std::pair{final_of(body.final, c), false}; });
}

std::expected<Begun, NotVerified> FileStore::begin(const Bytes32& content, const Bytes32& positions) {
  const std::string c = hex_of(content);
  const std::string p = hex_of(positions);
  return with_body<Begun>([&](Body& body) {
    // Final records come before passes, so an old pass cannot let through a content that was
    // poisoned later.
    if (auto final = final_of(body.final, c)) return std::pair{Begun{std::move(*final)}, false};
    if (body.key_fp == key_fp_ && has_pass(body, c, p)) return std::pair{Begun{Outcome::pass()}, false};
    // A new content starts at 0. Stored counts 0, 1 and 2 become tries 1, 2 and 3; a stored 3
    // falls through. The count is written before the check runs, so a check that crashes has still
    // used its try.
    std::uint32_t& tries = body.tries[c];
    if (tries <= 2) {
      ++tries;
      return std::pair{Begun{tries}, true};
    }
    // Three tries were begun and none settled: the content is settled as cancelled.
    push_final(body, c, "nv", "cancel");
    return std::pair{Begun{Outcome::not_verified(NotVerified::saved(NotVerified::of(NotVerified::Kind::Cancelled)))},
                     true};
  });
}

std::expected<void, NotVerified> FileStore::poison(const Bytes32& content) {
  const std::string c = hex_of(content);
  // The bool is a filler, since a pair cannot hold void; only the error is passed on.
  auto r = with_body<bool>([&](Body& body) {
    push_final(body, c, "fail", "fail");
    return std::pair{true, true};
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, NotVerified> FileStore::save_pass(const Bytes32& content, const Bytes32& positions) {
  const std::string c = hex_of(content);
  const std::string p = hex_of(positions);
  auto r = with_body<bool>([&](Body& body) {
    // Under another key the cuts were other cuts: the pass says nothing here.
    if (body.key_fp != key_fp_ || has_pass(body, c, p)) return std::pair{true, false};
    // The newest goes to the back, so the front is the oldest: at 100,001 entries one is erased.
    body.answers.push_back(Answer{c, p, now_seconds()});
    if (body.answers.size() > kMaxPasses)
      body.answers.erase(body.answers.begin(), body.answers.end() - static_cast<std::ptrdiff_t>(kMaxPasses));
    return std::pair{true, true};
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, NotVerified> FileStore::finalize(const Bytes32& content, const NotVerified& reason) {
  const std::string c = hex_of(content);
  auto r = with_body<bool>([&](Body& body) {
    // The first final answer stays, so a later reason can neither replace it nor weaken a fail.
    if (final_of(body.final, c)) return std::pair{true, false};
    push_final(body, c, "nv", why_code(reason));
    return std::pair{true, true};
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace qv::check_answers
