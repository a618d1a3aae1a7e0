#include "quorvel-engine/confirm/shot_read.h"

#include <fmt/format.h>

#include "qv-journal/store/display.h"
#include "qv-journal/vault/vault.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/backtest/idea_slice.h"
#include "quorvel-engine/confirm/shot_reap.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/core/journal_error.h"

namespace qv::shot {

namespace {

bool visible_at(const shots::Shot& shot, std::uint64_t now) { return shot.graded && now >= shot.visible_ns(); }

std::uint64_t past_grace(std::uint64_t reply_ns) {
  return reply_ns > UINT64_MAX - kGraceNs ? UINT64_MAX : reply_ns + kGraceNs;
}

// A damaged chain may have lost the shot, or its graded line: answering "no
// shot" would let the caller spend a second one, and "running" would wait
// for a grade the chain may have lost.
RpcError shot_record_damaged(const shots::Shots& shots, std::string_view lost) {
  RpcError e = vault::refusal(
      code::vault_refused, "vault_integrity",
      fmt::format("the shots chain is damaged, so Quorvel cannot tell whether this idea's Confirm shot was {}", lost));
  e.data.push_back("integrity", shots.integrity().to_json());
  return e;
}

}  // namespace

Result<ShotRead> read_shot(const std::string& root, const std::string& idea_id) {
  const std::uint64_t now = shots::now_ns();
  auto vault = vault::Vault::existing();
  if (!vault) return std::unexpected(vault::idea_not_found());
  auto ledger = vault->shots();
  if (!ledger) return std::unexpected(vault::to_rpc(ledger.error()));
  auto log = vault::Vault::ideas(root);
  if (!log) return std::unexpected(vault::to_rpc(log.error()));
  auto ideas = log->read();
  if (!ideas) return std::unexpected(gate::journal_error(ideas.error()));

  const std::string project_hash = sys::sha256_hex(display::path_text(root));
  bool in_project = false;
  if (const ideas::IdeaEntry* entry = ideas->get(idea_id)) {
    // A slice that cannot be read does not hide the idea here.
    auto slice = ideas::slice_of_idea(*vault, entry->idea);
    in_project = !slice || slice->project_hash == project_hash;
  }

  auto shots = ledger->read();
  if (!shots) return std::unexpected(gate::journal_error(shots.error()));
  const shots::Shot* shot = shots->of_idea(idea_id);
  if (!shot) {
    if (!in_project) return std::unexpected(vault::idea_not_found());
    if (!shots->problems.empty()) return std::unexpected(shot_record_damaged(*shots, "spent"));
    return std::unexpected(vault::refusal(code::idea_refused, "no_shot", "this idea has no Confirm shot"));
  }
  if (shot->spent.project_hash != project_hash)
    return std::unexpected(
        vault::refusal(code::project_state, "project_changed", "this idea's Confirm shot belongs to another project"));
  if (!in_project) return std::unexpected(vault::idea_not_found());

  // A shot this engine runs is running whatever else the chain lost; one
  // whose grade is not in a damaged chain may have lost it from there.
  const bool live = shot_task::is_live(idea_id);
  if (!shots->problems.empty() && !shot->graded && !live) return std::unexpected(shot_record_damaged(*shots, "graded"));

  bool reap_failed = false;
  if (!visible_at(*shot, now) && !live) {
    reap_failed = !reap(*ledger, now);
    shots = ledger->read();
    if (!shots) return std::unexpected(gate::journal_error(shots.error()));
  }
  (void)log->restore(*shots, now);

  shot = shots->of_idea(idea_id);
  if (!shot) return std::unexpected(vault::idea_not_found());
  if (visible_at(*shot, now)) return ShotRead(Settled{});
  const shots::ShotLine& spent = shot->spent;
  Pending pending{
      confirm::ShotView{spent.idea_id, spent.run_id, spent.shot, spent.reply_ns, spent.run, spent.padded != false}, false};
  pending.stalled = reap_failed && now >= past_grace(spent.reply_ns) && !shot_task::is_live(idea_id);
  return ShotRead(std::move(pending));
}

}  // namespace qv::shot
