// Hash and id texts shared by every store: "sha256:" links and 32-hex ids.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qv-sys/sha256.h"

namespace qv::chain {

using Digest = sys::Sha256::Digest;

// Digests are uniform already: their first bytes are the hash.
struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// "sha256:" and the lowercase hex SHA-256 of bytes.
std::string sha(std::string_view bytes);
// The same text for the digest of a running state.
std::string digest_str(const sys::Sha256& state);
// The same text for a digest.
std::string digest_str(const Digest& digest);
// The digest a "sha256:" text of 64 lowercase hex digits stands for; nothing
// for any other text, which no digest's text equals.
std::optional<Digest> digest_of_text(std::string_view text);
// Exactly 32 characters of 0-9 and a-f.
bool is_id(std::string_view text);

}  // namespace qv::chain
