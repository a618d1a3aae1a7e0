/*
 * Replaces a key and the answers bound to it as two files, and repairs a replacement that was
 * interrupted. make_pair writes the pending key, then the answers, then calls promote; settle_pair
 * looks at what is left and either runs the same promote or removes the pending key. Until the
 * answers are replaced the old key fits them, and from then on the pending one does.
 */
#include "quorvel-engine/run/check_answers/key_pair.h"

#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/run/check_answers/files.h"

namespace qv::check_answers {

namespace {

// Saved answers hold fingerprints made with this tag: it never changes.
constexpr std::string_view kFingerprintTag = "quorvel.cut-key.fp";
static_assert(kFingerprintTag.size() == 18);

using sys::os_error_text;

// The pending key renamed over the key, made durable.
std::expected<void, std::string> promote(const std::filesystem::path& folder) {
  const auto key_path = folder / kKeyFile;
  if (auto r = sys::os().rename(folder / kPendingKeyFile, key_path); !r)
    return std::unexpected(path_error(key_path, os_error_text(r.error())));
  // The new name is an entry of the folder, so the folder must be synced to keep it. A failure
  // here comes after the key has already moved into place.
  if (auto r = sys::os().sync_folder(folder); !r) return std::unexpected(path_error(folder, os_error_text(r.error())));
  return {};
}

}  // namespace

std::string key_fp(std::string_view key) {
  const auto digest = sys::Sha256().update(kFingerprintTag).update(key).digest();
  return sys::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::expected<std::string, std::string> make_pair(const std::filesystem::path& folder, Body body) {
  std::string key(kKeyBytes, '\0');
  if (auto r = sys::os().random_bytes({reinterpret_cast<unsigned char*>(key.data()), key.size()}); !r)
    return std::unexpected(os_error_text(r.error()));
  // Replaces whatever v and key_fp the caller passed; the records and counts are kept.
  body.v = 1;
  body.key_fp = key_fp(key);
  if (auto w = write_atomic(folder / kPendingKeyFile, key); !w) return std::unexpected(w.error());
  if (auto w = write_atomic(folder / kAnswersFile, encode(body)); !w) return std::unexpected(w.error());
  if (auto p = promote(folder); !p) return std::unexpected(p.error());
  return key;
}

std::expected<void, std::string> settle_pair(const std::filesystem::path& folder) {
  auto pending = read_opt(folder / kPendingKeyFile);
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return {};
  auto answers = read_opt(folder / kAnswersFile);
  if (!answers) return std::unexpected(answers.error());
  bool belongs = false;
  // Answers that do not parse count as not belonging, so the pending key is dropped. Answers that
  // cannot be read have already returned an error, and the pending key stays.
  if ((*pending)->size() == kKeyBytes && *answers) {
    auto body = parse(**answers);
    belongs = body && body->key_fp == key_fp(**pending);
  }
  if (belongs) return promote(folder);
  return remove_file(folder / kPendingKeyFile);
}

}  // namespace qv::check_answers
