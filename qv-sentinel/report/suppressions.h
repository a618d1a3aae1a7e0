// "qn: ignore" comments: which findings a strategy's author silenced, by
// the line a finding starts on. Only comment tokens are read, never string
// literals or docstrings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv-sentinel/analyzer/finding.h"

namespace qv::report {

// The byte range [start, end) of one comment token.
using CommentRange = std::pair<std::uint32_t, std::uint32_t>;

// By 1-based line: none silences every rule; a list (upper-cased, maybe
// empty, which silences nothing) silences the rules it names.
using SuppressionMap = std::unordered_map<std::uint32_t, std::optional<std::vector<std::string>>>;

SuppressionMap suppression_map(std::string_view text, const std::vector<CommentRange>& comments);
bool is_suppressed(const analyzer::Finding& finding, const SuppressionMap& map);

// Without leading and trailing Python whitespace, as str.strip() does.
std::string_view py_strip(std::string_view text);

}  // namespace qv::report
