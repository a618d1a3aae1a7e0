// The numeric and boolean meaning of Constant nodes, and Python's str() of
// an int with its digit limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv-sentinel/num.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// The value of a Constant node; null for any other node.
const pyast::Const* constant_of(const pyast::Node& node);
// The number of an int or float Constant (never a bool or complex).
std::optional<num::PyNum> num_const(const pyast::Node& node);
// A Constant equal to the integer under Python's ==: 1, 1.0 and True equal 1.
bool const_eq_int(const pyast::Node& node, std::int64_t value);
// Only the bool False, not 0.
bool const_is_false(const pyast::Node& node);
// Decimal text as Python's str(); past 4300 digits it also sets the raised
// flag, as Python refuses the conversion.
std::string int_str(const num::BigInt& value);

}  // namespace qv::facts
