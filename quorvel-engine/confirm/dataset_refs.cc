/*
 * Copies each symbol's bar index and named columns out of the dataset, in its order, and passes
 * them with the sampled times to symbol_refs_of, whose answer it returns unchanged.
 */
#include "quorvel-engine/confirm/dataset_refs.h"

#include <vector>

namespace qv::vault {

std::optional<SymbolRefs> refs_of_dataset(const Dataset& dataset, std::span<const std::int64_t> times) {
  std::vector<SymbolFrame> frames;
  frames.reserve(dataset.frames.size());
  for (const auto& [symbol, frame] : dataset.frames) {
    SymbolFrame f{frame.index.values, {}};
    for (const auto& [name, values] : frame.columns) f.columns.push_back({name, values});
    frames.push_back(std::move(f));
  }
  return symbol_refs_of(times, frames);
}

}  // namespace qv::vault
