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

// Makes a fresh key from the system's random source and writes the body
// under its fingerprint: the key first to its pending name, then the
// answers, then the key renamed into place. Answers the new key, or the
// first failure's message. A failure before the answers are written leaves
// the old pair as it was; one after them leaves a pending key that
// settle_pair puts in place. Called with the store's lock held.
std::expected<std::string, std::string> make_pair(const std::filesystem::path& folder, Body body);

// Finishes or drops a pending key left by an interrupted make_pair: it goes
// into place when the answers file reads back under its fingerprint, and is
// removed otherwise. Nothing pending is nothing to do. Called with the
// store's lock held, before the pair is read.
std::expected<void, std::string> settle_pair(const std::filesystem::path& folder);

}  // namespace qv::check_answers
