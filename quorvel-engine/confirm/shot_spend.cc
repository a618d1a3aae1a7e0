/*
 * Spends an idea's shot on the shots chain, or answers why it was not spent. spend_shot opens the
 * vault, its ledger and the project's ideas log, then calls the ledger's spend with two callbacks:
 * one says whether an earlier spend may be settled, the other refuses a repeat or draws up the
 * plan. The plan is also copied aside, since the caller needs it with the spent shot. At the end
 * the ledger's outcome is translated into this module's own answers and errors.
 */
#include "quorvel-engine/confirm/shot_spend.h"

#include <algorithm>

#include "qv-journal/chains/line_text.h"
#include "qv-journal/chains/shot_ledger.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/backtest/family_plan.h"
#include "quorvel-engine/confirm/same_slice.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/core/journal_error.h"

namespace qv::confirm {

namespace {

// The decide step's answers that are not a plan.
using NoSpend = std::variant<RpcError, spent::Repeat>;

// Sorted; 1 to 64 ids of 32 lowercase hex digits, none twice.
std::optional<std::vector<std::string>> sound_ids(std::vector<std::string> ids, const std::string& idea_id) {
  // Sorting puts equal ids side by side, which the adjacent_find below needs to catch a duplicate.
  std::sort(ids.begin(), ids.end());
  const bool sound = !ids.empty() && ids.size() <= 64 && shots::is_lower_hex(idea_id, 32) &&
                     std::adjacent_find(ids.begin(), ids.end()) == ids.end() &&
                     std::all_of(ids.begin(), ids.end(),
                                 [](const std::string& id) { return shots::is_lower_hex(id, 32); });
  if (!sound) return std::nullopt;
  return ids;
}

}  // namespace

// Past its grace time, a spend leased to another process may be settled. One leased to this
// process must also have no live task, or a shot still being graded here could be settled under
// it.
bool spend_may_settle(const shots::Shot& shot, std::uint64_t now_ns) {
  if (!shots::past_grace(shot, now_ns)) return false;
  return shot.spent.lease != shot_task::me() || !shot_task::is_live(shot.spent.idea_id);
}

// Errors met while opening or checking return before the ledger's spend is called, so they use no
// shot.
Result<SpendOutcome> spend_shot(const Ready& ready, const ConfirmParams& params, const std::filesystem::path& project,
                                const StepChoice& choice) {
  auto vault = vault::Vault::at(ready.vault);
  if (!vault) return std::unexpected(vault::to_rpc(vault.error()));
  auto ledger = vault->shots();
  if (!ledger) return std::unexpected(vault::to_rpc(ledger.error()));
  auto log = vault::Vault::ideas(project);
  if (!log) return std::unexpected(vault::to_rpc(log.error()));
  auto ideas = log->read();
  if (!ideas) return std::unexpected(gate::journal_error(ideas.error()));

  // One reading of the clock serves the reply time, the plan, the settling test and the spend, so
  // they agree on what is past.
  const std::uint64_t now = shots::now_ns();
  const auto delay = static_cast<std::uint64_t>(choice.reply_delay.count());
  const std::uint64_t reply_ns = now + delay;  // a sum that wraps is refused as a past reply time
  const std::uint64_t floor = ideas->family_floor(ready.family_ids);
  auto ids = sound_ids(ready.family_ids, params.idea_id);
  if (!ids)
    return std::unexpected(gate::journal_error(
        JournalError::invalid("a shot has 1 to 64 families; family and idea ids are 32 hex digits")));

  std::optional<ShotPlan> kept;
  const shots::PlanStep<NoSpend> decide = [&](const shots::Family& family) -> std::expected<shots::SpendPlan, NoSpend> {
    // Looked for before planning, so a repeat is answered as one even where the plan would be
    // refused.
    if (auto earlier = SameSlice::find(ready.visible_symbols.size(), family, ready.code_id, ready.costs_map,
                                       ready.slice_id))
      return std::unexpected(NoSpend(spent::Repeat{*earlier}));
    auto plan = plan_union(family, ready.tail_bars, now, ready.periods_per_year);
    if (!plan) return std::unexpected(NoSpend(std::move(plan.error())));
    // Stays empty when decide refuses or is not called; of the answers below, Spent alone passes
    // it on.
    kept = *plan;
    return shots::SpendPlan{.slice_id = ready.slice_id,
                            .project_hash = ready.project_hash,
                            .code_id = ready.code_id,
                            .run_id = params.run_id,
                            .run = ready.run,
                            .costs = ready.costs_map,
                            .level = shots::Level{plan->level, plan->promising_level},
                            .last = plan->last,
                            .lease = shots::Lease{shot_task::me().pid, 0},
                            .reply_ns = reply_ns,
                            .step = choice.step,
                            .origin = ready.slice.origin,
                            .path = choice.path};
  };
  auto gone = [now](const shots::Shot& s) { return spend_may_settle(s, now); };
  // The callbacks refer to locals of this function, so they must not be kept beyond this call.
  auto out = ledger->spend<NoSpend>(std::move(*ids), params.idea_id, now, floor, gone, decide);
  if (!out) return std::unexpected(gate::journal_error(out.error()));

  using Out = shots::SpendOutcome<NoSpend>;
  // Each outcome type matches one branch. A new alternative in Out needs its own, or the lambda
  // would end without a value.
  return std::visit(
      [&](auto& o) -> Result<SpendOutcome> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, shots::spend::Spent>) return spent::Spent{o.shot, kept, reply_ns};
        if constexpr (std::is_same_v<T, shots::spend::IdeaUsed>) return spent::Existing{};
        if constexpr (std::is_same_v<T, shots::spend::FamilyClosed>) return spent::Closed{};
        if constexpr (std::is_same_v<T, shots::spend::FamilyBusy>) return spent::Busy{o.reply_ns};
        if constexpr (std::is_same_v<T, shots::spend::ShotsLost>)
          return std::unexpected(vault::refusal(code::vault_refused, "vault_integrity",
                                                "the shots chain lost a Confirm shot of this idea's family, so "
                                                "Quorvel cannot tell whether this idea's shot was spent. No shot "
                                                "was used."));
        if constexpr (std::is_same_v<T, shots::spend::Refused<NoSpend>>) {
          // With Repeat ruled out, RpcError is the one alternative left, so the std::get below
          // cannot throw.
          if (auto* repeat = std::get_if<spent::Repeat>(&o.refusal)) return *repeat;
          return std::unexpected(std::get<RpcError>(std::move(o.refusal)));
        }
      },
      static_cast<Out&>(*out));
}

}  // namespace qv::confirm
