#include "quorvel-engine/backtest/idea_slice.h"

#include <algorithm>

#include "quorvel-engine/confirm/vault_refusal.h"

namespace qv::ideas {

namespace {

constexpr std::size_t kCutFamilies = 64;

}  // namespace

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
  if (oldest == records.end() || oldest->family_ids != idea.family_ids || oldest->tail_bars != idea.tail_bars)
    return std::unexpected(held_back_refused());
  if (oldest->family_ids.size() == kCutFamilies && oldest->v <= 2)
    return std::unexpected(vault::refusal(
        code::held_back_refused, "old_slice_record",
        "an older Quorvel build saved confirm rows for this data and may have dropped some of their families, so "
        "Quorvel cannot count every shot used on it. No shot was used. Confirm other data."));
  return std::move(*oldest);
}

}  // namespace qv::ideas
