/*
 * Scans a family's shots in order and returns the number of the first whose code and charge match,
 * also requiring the same slice when two or more symbols are visible.
 */
#include "quorvel-engine/confirm/same_slice.h"

#include "qv-journal/chains/shots_state.h"

namespace qv::confirm {

std::optional<std::uint64_t> SameSlice::find(std::size_t visible_symbols, const shots::Family& family,
                                             std::string_view code_id, const json::Object& costs,
                                             std::string_view slice_id) {
  for (const shots::Shot* s : family.shots) {
    // With 0 or 1 visible symbols this test is skipped, so a shot on another slice can match.
    if (visible_symbols >= 2 && s->spent.slice_id != slice_id) continue;
    if (s->spent.code_id == code_id && shots::family::same_charge(s->spent.costs, costs)) return s->spent.shot;
  }
  return std::nullopt;
}

}  // namespace qv::confirm
