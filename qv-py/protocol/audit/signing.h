// Signatures of the audit lines: each line's digest is SHA-256 over the run's
// key, the previous line's digest and the line body, so lines cannot be
// forged, reordered, dropped or cut without the verifier noticing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::audit {

using Digest = std::array<std::uint8_t, 32>;
using Key = std::vector<std::uint8_t>;

struct Signed {
  Digest digest;          // chains into the next line
  std::string signature;  // lowercase hex of the digest's first 16 bytes
};

Signed mac_hex(const Key& key, const Digest& prev, std::string_view body);

// Even length of at least 32 ASCII hex digits (either case); else nothing.
std::optional<Key> parse_key(std::string_view text);

// Lowercase hex, two digits a byte.
std::string key_text(const Key& key);

}  // namespace qv::audit
