/*
 * Builds the Journal object that requests work with, and refuses when the anchors folder cannot be
 * had. journal_with_data counts the trials afresh and journal does the same without extra
 * fingerprints, while journal_to_append takes a floor and keys that its caller already holds. A
 * count that fails is answered through floor_error.
 */
#include "quorvel-engine/core/journal_open.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "qv-journal/ledger/trial_floors.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_error.h"
#include "quorvel-engine/core/ledger_gaps.h"

namespace qv::gate {

Result<Journal> journal_with_data(const core::Engine& engine, const std::string& root,
                                  const std::vector<std::string>& extra) {
  auto anchors = anchor_or_refuse(engine);
  if (!anchors) return std::unexpected(std::move(anchors.error()));
  Journal opened(root, *anchors);
  opened.lock_timeout = std::chrono::seconds(30);
  // Without a per-user base folder the floor, damage, keys and gaps keep the Journal's defaults,
  // and the call still succeeds.
  if (auto base = anchor::base_dir()) {
    // This count waits up to 10 s for the project journal's lock; the 30 s above is the timeout
    // set on the store that is returned.
    auto floor = forward::journal_floor(root, *base / "ledger", extra, kCountWait, *anchors);
    if (!floor) return std::unexpected(floor_error(floor.error()));
    opened.trial_floor = floor->trials;
    opened.ledger_damage = std::move(floor->damage);
    opened.floor_keys = std::make_shared<const std::vector<std::string>>(std::move(floor->keys));
    opened.ledger_gaps = ledger_record::Gaps::of_user().count(root);
  }
  // Depends on the engine's own ledger folder and not on the base folder above, so either count
  // can be there without the other.
  if (engine.ledger_dir) opened.account_trials = forward::account_trials(*engine.ledger_dir);
  return opened;
}

RpcError floor_error(const JournalError& e) {
  // Only a busy journal gets the answer that asks for another try; other variants go through the
  // common table.
  if (e.variant() != JournalError::Variant::Busy) return journal_error(e);
  RpcError busy = RpcError::make(
      code::trial_count_unverified, "trial_count_unverified",
      fmt::format("trial count unverified: another run held the project journal for {} s, so Quorvel could not "
                  "count every trial on this data; try again in a moment",
                  kCountWait.count()));
  busy.data.push_back("journal", "busy");
  return busy;
}

Result<Journal> journal_to_append(const core::Engine& engine, const std::string& root, std::uint64_t floor,
                                  std::shared_ptr<const std::vector<std::string>> floor_keys) {
  auto anchors = anchor_or_refuse(engine);
  if (!anchors) return std::unexpected(std::move(anchors.error()));
  Journal opened(root, *anchors);
  opened.lock_timeout = std::chrono::seconds(30);
  opened.trial_floor = floor;
  opened.floor_keys = std::move(floor_keys);
  return opened;
}

Result<Journal> journal(const core::Engine& engine, const std::string& root) {
  return journal_with_data(engine, root, {});
}

}  // namespace qv::gate
