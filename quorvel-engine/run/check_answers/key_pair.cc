#include "quorvel-engine/run/check_answers/key_pair.h"

#include "qv-sys/sha256.h"
#include "qv-journal/store/journal_error.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "qv-sys/os.h"

namespace qv::check_answers {

namespace {

// Saved answers hold fingerprints made with this tag: it never changes.
constexpr std::string_view kFingerprintTag = "quorvel.cut-key.fp";
static_assert(kFingerprintTag.size() == 18);

}  // namespace

std::string key_fp(std::string_view key) {
  const auto digest = sys::Sha256().update(kFingerprintTag).update(key).digest();
  return sys::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

std::expected<std::string, std::string> make_pair(const std::filesystem::path& folder, Body body) {
  std::string key(kKeyBytes, '\0');
  if (auto r = sys::os().random_bytes({reinterpret_cast<unsigned char*>(key.data()), key.size()}); !r)
    return std::unexpected(JournalError::io(r.error()).display());
  body.v = 1;
  body.key_fp = key_fp(key);
  if (auto w = write_atomic(folder / kAnswersFile, encode(body)); !w) return std::unexpected(w.error());
  if (auto w = write_atomic(folder / kKeyFile, key); !w) return std::unexpected(w.error());
  return key;
}

}  // namespace qv::check_answers
