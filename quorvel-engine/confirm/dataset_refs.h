// The refs.bin of a dataset being registered: each symbol's frame, in the
// dataset's order, over the dataset's sampled bar times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qv-data/frame/frame.h"
#include "qv-journal/vault/symbol_refs.h"

namespace qv::vault {

// `times` is the sorted, de-duplicated union of the dataset's bar times;
// none when it is empty or the dataset has no symbol.
std::optional<SymbolRefs> refs_of_dataset(const Dataset& dataset, std::span<const std::int64_t> times);

}  // namespace qv::vault
