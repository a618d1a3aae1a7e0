// The word tokens of identifiers, for matching names against word lists.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::facts {

// Lower-case runs of ASCII letters, split at camel-case humps, sorted, no repeats.
std::vector<std::string> ident_tokens(std::string_view ident);
bool toks_hit(std::string_view ident, std::span<const std::string_view> words);

// Whether a name is one of a fixed list, matched exactly.
template <std::size_t N>
bool among(std::optional<std::string_view> name, const std::array<std::string_view, N>& words) {
  return name && std::find(words.begin(), words.end(), *name) != words.end();
}

// The numpy functions that make a new array of their argument.
inline constexpr std::array<std::string_view, 5> kNumpyCopies = {"copy", "array", "asarray", "asanyarray",
                                                                 "ascontiguousarray"};

}  // namespace qv::facts
