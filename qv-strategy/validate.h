// Validation of a description the reader accepted: known indicators and
// comparators, windows and offsets within bounds, tickers in the allowed
// alphabet, sizing and stops in range, every weighting child holding an asset.
//
// Every problem is gathered, one line each, led by the path of the part at
// fault ("long_entry.children[1].lhs: ..."). The nesting-depth check runs
// first over the whole description; when it fails nothing else is checked,
// so the recursive checks never meet more than 64 levels.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv-strategy/error.h"
#include "qv-strategy/ir.h"

namespace qv::validate {

inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::int64_t kMaxWindow = 5000;

std::expected<void, error::StrategyError> validate(const ir::Strategy& s);

bool ticker_ok(std::string_view ticker);

}  // namespace qv::validate
