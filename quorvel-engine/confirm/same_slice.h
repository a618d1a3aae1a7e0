// An earlier shot that already ran the same code at the same charge on the
// same data: a repeat, answered from that shot without spending another.
// With one visible symbol any slice of the family counts as the same data.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv-journal/chains/shot_family.h"
#include "qv-json/value.h"

namespace qv::confirm {

struct SameSlice {
  // The first such shot's number, in the family's order.
  static std::optional<std::uint64_t> find(std::size_t visible_symbols, const shots::Family& family,
                                           std::string_view code_id, const json::Object& costs,
                                           std::string_view slice_id);
};

}  // namespace qv::confirm
