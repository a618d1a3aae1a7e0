// code_identity::code_id — the code identity of a trial: "sha256:" and the
// hex SHA-256 of a fixed domain tag, a zero byte and a canonical JSON text of
// the entry, grid, params and module pins. The text is of our own making
// (names sorted bytewise, integral floats as integers, other floats in
// shortest scientific form), so equal inputs give equal identities whatever
// order their members came in. Pure; any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::code_identity {

inline constexpr std::string_view kDomainTag = "quorvel-code-id-v1";
inline constexpr std::size_t kMaxPins = 4000;
inline constexpr int kMaxLevel = 64;
inline constexpr std::size_t kMaxText = 1'048'576;

// The identity error's text, as the callers show it.
using IdentityError = std::string;

std::expected<std::string, IdentityError> code_id(const std::map<std::string, std::string>& pins,
                                                   std::string_view entry, const json::Object& params,
                                                   const std::optional<json::Object>& grid);

// The canonical text alone, for tests and for the hash above.
std::expected<std::string, IdentityError> canonical_text(const std::map<std::string, std::string>& pins,
                                                         std::string_view entry, const json::Object& params,
                                                         const std::optional<json::Object>& grid);

}  // namespace qv::code_identity
