// The cut key and the answers that belong to it, valid only as a pair: the
// answers record the fingerprint of their key.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel-engine/run/check_answers/body.h"

namespace qv::check_answers {

inline constexpr std::size_t kKeyBytes = 32;

// The first 16 bytes of SHA-256 over the fingerprint's domain tag and the
// key, as 32 lowercase hex digits.
std::string key_fp(std::string_view key);

// Makes a fresh key from the system's random source, writes the body again
// under the new key's fingerprint and then the key itself. Answers the new
// key, or the first failure's message (the key file is left alone when the
// answers could not be written).
std::expected<std::string, std::string> make_pair(const std::filesystem::path& folder, Body body);

}  // namespace qv::check_answers
