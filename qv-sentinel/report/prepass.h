// The token pre-pass: one cheap walk over the tokens, before any tree is
// built, that bounds the number of tokens and estimates how deeply the
// parser, the tree and the rules would have to descend.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qv-sentinel/pysrc/token.h"

namespace qv::report {

struct Prepass {
  enum class End { Reached, TooLarge, TooDeep, Refused };
  End end = End::Reached;
  std::uint64_t highest_cost = 0;
  // Where the estimated depth first reached its limit: only the text before
  // it may be parsed.
  std::optional<std::uint32_t> deep_point;
};

// tokens: the lexer's tokens of the whole text, ending with its end marker
// or the token where it stopped.
Prepass prepass(std::string_view text, const std::vector<pysrc::Token>& tokens);

}  // namespace qv::report
