#include "quorvel-engine/checks/content_id.h"

#include <algorithm>

#include "qv-sys/hmac_sha256.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"
#include "quorvel-engine/checks/canonical.h"

namespace qv::checks::lookahead {

namespace {

// Saved answers hold content ids made with these tags: they never change.
constexpr std::string_view kContentTag = "quorvel.check-content";
constexpr std::string_view kSeedTag = "quorvel.cut-seed.v2";
static_assert(kContentTag.size() == 21);
static_assert(kSeedTag.size() == 19);

void item(const std::function<void(std::string_view)>& feed, std::string_view bytes) {
  char len[8];
  const std::uint64_t n = bytes.size();
  for (int i = 0; i < 8; ++i) len[i] = static_cast<char>(n >> (8 * i));
  feed({len, 8});
  feed(bytes);
}

// Windows separators and invalid UTF-8 name the same file as their clean form.
std::string normalised(std::string_view path) {
  std::string out = sys::lossy_utf8(path, sys::Replace::maximal_prefix);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

void content_fields(const std::function<void(std::string_view)>& feed, const ContentInputs& in) {
  item(feed, in.files.empty() ? std::string_view() : std::string_view(in.files.front().bytes));
  std::vector<std::pair<std::string, std::string_view>> others;
  for (std::size_t i = 1; i < in.files.size(); ++i) others.emplace_back(normalised(in.files[i].path), in.files[i].bytes);
  std::sort(others.begin(), others.end());
  char count[8];
  for (int i = 0; i < 8; ++i) count[i] = static_cast<char>(static_cast<std::uint64_t>(others.size()) >> (8 * i));
  item(feed, {count, 8});
  for (const auto& [path, bytes] : others) {
    item(feed, path);
    item(feed, bytes);
  }
  item(feed, in.entry);
  item(feed, canonical(in.params));
  item(feed, in.input == InputKind::arrow ? "arrow" : "pandas");
  const auto data_sha = sys::Sha256().update(in.data).digest();
  item(feed, {reinterpret_cast<const char*>(data_sha.data()), data_sha.size()});
}

Bytes32 content_id(const ContentInputs& in) {
  sys::Sha256 h;
  const auto feed = [&](std::string_view b) { h.update(b); };
  item(feed, kContentTag);
  content_fields(feed, in);
  return h.digest();
}

Bytes32 cut_seed(const Bytes32& key, std::string_view source_word, const ContentInputs& in) {
  sys::HmacSha256 h({reinterpret_cast<const char*>(key.data()), key.size()});
  const auto feed = [&](std::string_view b) { h.update(b); };
  item(feed, kSeedTag);
  item(feed, source_word);
  content_fields(feed, in);
  return h.digest();
}

}  // namespace qv::checks::lookahead
