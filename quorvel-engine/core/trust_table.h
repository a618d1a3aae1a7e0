// The trust keys each engine method takes, in the order they are checked.
#pragma once

#include <span>
#include <string_view>

namespace qv::trust {

// The row of a method (byte-equal name); none when the method has no row.
const std::span<const std::string_view>* row_of(std::string_view method);

}  // namespace qv::trust
