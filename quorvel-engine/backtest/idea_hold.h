// The idea hold of a backtest.run: whether the run must keep to the visible
// part of a data file whose tail is held back for a confirmation.
//
// This build keeps no vault of held-back data yet, so no slice can apply: a
// run without an idea sees its whole data, and a named idea is not found.
#pragma once

#include <optional>
#include <string>

#include "quorvel-engine/rpc/rpc_error.h"

namespace qv::backtest {

enum class Hold { none, seen_whole, held };

// -32070 idea_not_found when `idea` is given.
Result<Hold> idea_hold(const std::optional<std::string>& idea);

}  // namespace qv::backtest
