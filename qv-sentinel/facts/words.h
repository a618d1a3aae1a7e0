// The word tokens of identifiers, for matching names against word lists.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::facts {

// Lower-case runs of ASCII letters, split at camel-case humps, sorted, no repeats.
std::vector<std::string> ident_tokens(std::string_view ident);
bool toks_hit(std::string_view ident, std::span<const std::string_view> words);

}  // namespace qv::facts
