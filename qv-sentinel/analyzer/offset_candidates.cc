/*
 * Steps through the elements from a saved position, so each call resumes after the last candidate
 * and returns nothing once they run out.
 */
#include "qv-sentinel/analyzer/offset_candidates.h"

namespace qv::analyzer {

std::optional<OffsetCandidate> OffsetCandidates::next() {
  while (at_ < elements_.size()) {
    const pyast::Node& e = *elements_[at_++];
    // Tried first, so an element that passes both tests is labelled erased.
    if (auto erased = facts_.erased_offset(e)) return OffsetCandidate{&e, std::move(*erased), "erased"};
    if (auto head = facts_.binding_head_offset(e, facts_.head_offsets); head && facts_.strips_index(e))
      return OffsetCandidate{&e, std::move(*head), "stripped"};
  }
  return std::nullopt;
}

}  // namespace qv::analyzer
