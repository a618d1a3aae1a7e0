// The reference runtime applied to a description directly: the target
// positions an exported program must print for the same bars, computed
// from the tree itself rather than from generated code.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv-strategy/ir.h"
#include "qv-strategy/runtime/runtime.h"

namespace qv::runtime {

struct SymbolBars {
  Series high, low, close;
};

struct Bars {
  std::vector<std::string> dates;  // "YYYY-MM-DD..."
  std::map<std::string, SymbolBars> symbols;
};

// One series of target weights per universe ticker, in universe order.
using Positions = std::vector<std::pair<std::string, Series>>;

// A validated description only; fails when the bars lack a data ticker.
std::expected<Positions, std::string> evaluate(const ir::Strategy& s, const Bars& bars);

}  // namespace qv::runtime
