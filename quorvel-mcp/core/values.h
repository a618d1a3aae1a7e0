// The tool server's tests of values that come from the agent or the engine
// before they are shown or passed on: identifiers, parameter sets and
// SHA-256 texts. Pure functions; none fails.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::config {

// Exactly 32 bytes, each 0-9 or a-f: run, idea and report ids.
bool is_id(std::string_view text);

// Why a parameter set is not shown as it stands.
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kNotPlain = "not_plain";

// The parameter set with "_lab…" members left out, when every name and value
// is plain and its compact text is at most 512 bytes; else kNotPlain or
// kTooLarge.
std::expected<json::Object, std::string_view> plain_params(const json::Object& params);

}  // namespace qv::mcp::config

namespace qv::mcp::app {

// 64 lowercase hex digits from a SHA-256 text in either case, after one
// optional "sha256:" prefix (case-sensitive); none otherwise.
std::optional<std::string> norm_sha(std::string_view text);

}  // namespace qv::mcp::app
