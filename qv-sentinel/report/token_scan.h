// The one pass over a parse's tokens after the syntax check: the byte
// ranges of the comments, and whether a string literal spells a surrogate
// code point (whose text the structure hash cannot hold stably).
#pragma once

#include <vector>

#include "qv-sentinel/pysrc/token.h"
#include "qv-sentinel/report/suppressions.h"

namespace qv::report {

struct TokenScan {
  std::vector<CommentRange> comments;
  bool hash_unstable = false;
};

TokenScan scan_tokens(std::string_view text, const std::vector<pysrc::Token>& tokens);

}  // namespace qv::report
