// Data read lagged: the nodes under the receiver of every shift that is not
// a negative shift. Future data seen only there no longer reaches ahead.
#pragma once

#include <unordered_set>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

using NodeSet = std::unordered_set<const pyast::Node*>;

// The receivers of the expression's non-negative shifts with all their
// descendants, by node identity; the shift calls themselves are not in it.
NodeSet lagged_ids(const Facts& facts, const pyast::Node& expr);

}  // namespace qv::analyzer
