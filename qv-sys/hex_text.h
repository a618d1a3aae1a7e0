// Hex digests written as text: the lowercase form ids and hashes take, and
// the "sha256:" prefix that chain links and fingerprints carry before them.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::sys {

inline constexpr std::string_view kSha256Prefix = "sha256:";

// Exactly `digits` characters, each of 0-9 or a-f.
constexpr bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "sha256:" and 64 lowercase hex digits.
constexpr bool is_sha256_ref(std::string_view text) {
  return text.starts_with(kSha256Prefix) && is_lower_hex(text.substr(kSha256Prefix.size()), 64);
}

// The text without one leading "sha256:"; text without it as it is.
constexpr std::string_view without_sha256_prefix(std::string_view text) {
  return text.starts_with(kSha256Prefix) ? text.substr(kSha256Prefix.size()) : text;
}

}  // namespace qv::sys
