#include "quorvel-engine/methods/journal_open.h"

#include <chrono>

#include <fmt/format.h>

#include "qv-journal/ledger/trial_floors.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/methods/gate.h"
#include "quorvel-engine/methods/journal_error.h"

namespace qv::gate {

Result<Journal> journal_with_data(const methods::Engine& engine, const std::string& root,
                                  const std::vector<std::string>& extra) {
  auto anchors = anchor_or_refuse(engine);
  if (!anchors) return std::unexpected(std::move(anchors.error()));
  Journal opened(root, *anchors);
  opened.lock_timeout = std::chrono::seconds(30);
  if (auto base = anchor::base_dir()) {
    auto floor = forward::journal_floor(root, *base / "ledger", extra, kCountWait);
    if (!floor) return std::unexpected(floor_error(floor.error()));
    opened.trial_floor = floor->trials;
    opened.ledger_damage = std::move(floor->damage);
  }
  if (engine.ledger_dir) opened.account_trials = forward::account_trials(*engine.ledger_dir);
  return opened;
}

std::optional<std::uint64_t> trial_floor(const std::string& root, const std::vector<std::string>& extra) {
  auto base = anchor::base_dir();
  if (!base) return std::nullopt;
  auto floor = forward::journal_floor(root, *base / "ledger", extra, kCountWait);
  return floor ? std::optional(floor->trials) : std::nullopt;
}

RpcError floor_error(const JournalError& e) {
  if (e.variant() != JournalError::Variant::Busy) return journal_error(e);
  RpcError busy = RpcError::make(
      code::trial_count_unverified, "trial_count_unverified",
      fmt::format("trial count unverified: another run held the project journal for {} s, so Quorvel could not "
                  "count every trial on this data; try again in a moment",
                  kCountWait.count()));
  busy.data.push_back("journal", "busy");
  return busy;
}

Result<Journal> journal_to_append(const methods::Engine& engine, const std::string& root, std::uint64_t floor) {
  auto anchors = anchor_or_refuse(engine);
  if (!anchors) return std::unexpected(std::move(anchors.error()));
  Journal opened(root, *anchors);
  opened.lock_timeout = std::chrono::seconds(30);
  opened.trial_floor = floor;
  return opened;
}

Result<Journal> journal(const methods::Engine& engine, const std::string& root) {
  return journal_with_data(engine, root, {});
}

}  // namespace qv::gate
