// How the description reader sees a JSON number: an unsigned or signed
// 64-bit integer, or a double (integer literals beyond both ranges, too).
#pragma once

#include <cstdint>
#include <variant>

#include "qv-json/pyjson.h"

namespace qv::ir {

using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// Int and Float values only; a non-negative integer is unsigned.
JsonNumber number_class(const pyjson::PyJson& v);

}  // namespace qv::ir
