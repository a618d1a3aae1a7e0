// Hash and id texts shared by every store: "sha256:" links and 32-hex ids.
#pragma once

#include <string>
#include <string_view>

#include "qv-sys/sha256.h"

namespace qv::chain {

// "sha256:" and the lowercase hex SHA-256 of bytes.
std::string sha(std::string_view bytes);
// The same text for the digest of a running state.
std::string digest_str(const sys::Sha256& state);
// Exactly 32 characters of 0-9 and a-f.
bool is_id(std::string_view text);

}  // namespace qv::chain
