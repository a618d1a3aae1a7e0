// Read-only questions about a description, answered once so that
// validation, lowering and every generator walk the tree in the same order.
// Ticker lists are ordered and hold no repeats (exact bytes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv-strategy/ir.h"

namespace qv::ir {

// The ticker of the first asset below, depth-first; none when there is none.
std::optional<std::string> primary_ticker(const Node& node);
// The tickers a strategy trades: the symbols, or the tree's assets in
// pre-order, then the cash ticker when set, non-empty and new.
std::vector<std::string> asset_universe(const Strategy& s);
// Every ticker whose data the strategy reads: the traded ones first, then
// condition tickers, then (allocation trees) score-term tickers.
std::vector<std::string> data_tickers(const Strategy& s);
// The indicator references of a condition, depth-first, left before right.
std::vector<const IndicatorRef*> condition_refs(const Condition& c);
// The conditions of every `if` node below, in pre-order.
std::vector<const Condition*> iter_conditions(const Node& node);

}  // namespace qv::ir
