/*
 * Finds the vault record that stands for a registered idea by scanning every slice, and turns a
 * missing or unfit one into a refusal.
 */
#include "quorvel-engine/backtest/idea_slice.h"

#include <algorithm>

#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/backtest/slice_families.h"

namespace qv::ideas {

RpcError held_back_refused() {
  return vault::refusal(code::held_back_refused, "data_changed", "the vault's copy of this data is missing or changed");
}

Result<vault::SliceRecord> slice_of_idea(const vault::Vault& vault, const Idea& idea) {
  std::vector<vault::SliceRecord> records;
  for (auto& slice : vault.scan().slices)
    if (slice.record.slice_id == idea.slice_id) records.push_back(std::move(slice.record));
  auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.created_ns < b.created_ns;
  });
  // Only the oldest record is compared: a later one with the right families does not rescue the
  // idea. No records gives end(), tested before the first dereference.
  if (oldest == records.end() || oldest->family_ids != idea.family_ids || oldest->tail_bars != idea.tail_bars)
    return std::unexpected(held_back_refused());
  if (old_and_full(*oldest)) return std::unexpected(old_slice_record());
  return std::move(*oldest);
}

}  // namespace qv::ideas
