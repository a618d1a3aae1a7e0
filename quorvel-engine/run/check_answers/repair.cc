/*
 * Judges the two files as they are now against the copies from the session's start and picks one
 * of four outcomes: re-key, leave alone, remove or restore. Both files are read before anything is
 * written, so a read failure leaves them untouched.
 */
#include "quorvel-engine/run/check_answers/repair.h"

#include <expected>

#include "quorvel-engine/run/check_answers/body.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "quorvel-engine/run/check_answers/key_pair.h"

namespace qv::check_answers {

namespace fs = std::filesystem;

namespace {

std::string failed(const std::string& message) { return "the answer store after an unboxed run: " + message; }

// The copied answers when the copies are a pair that belongs together.
std::optional<Body> valid_pair(const std::optional<std::string>& key, const std::optional<std::string>& answers) {
  // The length is tested before the key is fingerprinted; an absent key or absent answers also
  // mean no pair.
  if (!key || key->size() != kKeyBytes || !answers) return std::nullopt;
  auto body = parse(*answers);
  if (!body || body->key_fp != key_fp(*key)) return std::nullopt;
  return std::move(*body);
}

std::expected<void, std::string> put_back(const fs::path& path, const std::optional<std::string>& copy) {
  return copy ? write_atomic(path, *copy) : remove_file(path);
}

}  // namespace

std::optional<std::string> repair_after_unboxed(const fs::path& base, const std::optional<std::string>& key_copy,
                                                const std::optional<std::string>& answers_copy) {
  const fs::path key_path = base / kKeyFile;
  const fs::path answers_path = base / kAnswersFile;
  auto key_now = read_opt(key_path);
  if (!key_now) return failed(key_now.error());
  auto answers_now = read_opt(answers_path);
  if (!answers_now) return failed(answers_now.error());
  // A missing file differs from an empty one here, so a file that was absent and is now empty
  // counts as changed.
  const bool changed = *key_now != key_copy || *answers_now != answers_copy;

  // A key that unboxed code could have read is replaced even when nothing changed.
  if (auto body = valid_pair(key_copy, answers_copy)) {
    // The answers come from the copy, not from the disk, so damage done during the run is not
    // carried under the new key.
    if (auto made = make_pair(base, std::move(*body)); !made) return failed(made.error());
    return changed ? "the cut key or answer store changed during an unboxed run: restored and re-keyed"
                   : "the cut key was replaced after an unboxed run";
  }
  if (!changed) return std::nullopt;

  if (!key_copy && !answers_copy) {
    // Answers first, so that a failure never leaves answers without their key.
    if (auto r = remove_file(answers_path); !r) return failed(r.error());
    if (auto r = remove_file(key_path); !r) return failed(r.error());
    return "a cut key or answer store appeared during an unboxed run and was removed";
  }
  // Reached also when just one copy exists: with a key copy and no answers copy, the key is
  // written back and the answers file removed.
  if (auto r = put_back(key_path, key_copy); !r) return failed(r.error());
  if (auto r = put_back(answers_path, answers_copy); !r) return failed(r.error());
  return "the cut key or answer store changed during an unboxed run and was restored";
}

}  // namespace qv::check_answers
