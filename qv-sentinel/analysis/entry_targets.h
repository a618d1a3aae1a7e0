// The entry flow's reading of expressions and targets: the parts of an
// expression whose future data does not reach its result, and what a
// binding target marks once its value is future.
#pragma once

#include <unordered_set>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer::entry_flow {

// Whole subtrees: labels, len/train/lstsq/polyfit arguments, the y of
// cross_val_predict, fitting calls, the receivers of NaN tests and of
// shifts that are not negative, and the receivers of size, index, shape,
// dtype, dtypes and columns.
std::unordered_set<const pyast::Node*> exempt_ids(const Facts& facts, const pyast::Node& expr);

// A Name marks its id, a subscript by a text constant its column, any other
// subscript its root name; lists and tuples mark each element.
void bind_target(const pyast::Node& target, facts::TextSet& names, facts::TextSet& cols);

}  // namespace qv::analyzer::entry_flow
