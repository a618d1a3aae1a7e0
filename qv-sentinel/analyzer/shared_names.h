// The names two sets have in common, for checks that compare what two
// operands are built from.
#pragma once

#include <string>
#include <vector>

#include "qv-sentinel/facts/record.h"

namespace qv::analyzer {

// Copies of the members of first that second holds, in first's order.
std::vector<std::string> shared_names(const facts::TextSet& first, const facts::TextSet& second);

}  // namespace qv::analyzer
