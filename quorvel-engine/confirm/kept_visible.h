// The visible-symbol counts of slices, kept for the life of the process:
// counting a slice's visible symbols reads and parses its visible data, and
// the count of one slice copy never changes.
#pragma once

#include <cstdint>
#include <optional>

#include "qv-journal/vault/slice_record.h"

namespace qv::shot {

// Stores the count under the slice's key (its id, data hash, boundary and
// whether it is a harness slice), replacing an earlier one.
void keep_visible(const vault::SliceRecord& slice, std::uint64_t visible_symbols);

std::optional<std::uint64_t> kept_visible(const vault::SliceRecord& slice);

}  // namespace qv::shot
