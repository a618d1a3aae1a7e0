/*
 * Answers for one idea's shot by reading it in a loop until it is settled, stalled or out of
 * waiting time. A settled shot leads to a second job that gathers the journal counts, the idea and
 * its slice, and builds the stored result. A pending one sleeps until a state change, the next
 * re-read, the deadline or a progress tick, whichever is first. The change counter of the engine's
 * shot state links the passes, so it is always taken before the read it belongs to.
 */
#include "quorvel-engine/confirm/shot_answer.h"

#include <algorithm>

#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-replies/progress_notice.h"
#include "quorvel-engine/backtest/idea_slice.h"
#include "quorvel-engine/confirm/idea_tries.h"
#include "quorvel-engine/confirm/shot_read.h"
#include "quorvel-engine/confirm/shot_task.h"
#include "quorvel-engine/confirm/stored_result.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/run/tripwire_json.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_error.h"
#include "quorvel-engine/core/journal_open.h"

namespace qv::shot {

namespace {

using Clock = std::chrono::steady_clock;
using shot_task::ShotState;

constexpr auto kTick = std::chrono::seconds(30);
constexpr auto kReread = std::chrono::seconds(5);

// How long to sleep before reading a pending shot again.
Clock::duration sleep_length(const Pending& pending, const std::string& idea_id) {
  // A padded shot with 10 s left sleeps 10 s, and one further off is capped at kLongestWait.
  // Otherwise a run live in this engine sleeps the full cap and counts on a state change to wake
  // the loop, while one that is not live is read again after 5 s.
  const std::uint64_t wall = shots::now_ns();
  if (pending.view.padded && pending.view.reply_ns > wall)
    return std::min<Clock::duration>(std::chrono::nanoseconds(pending.view.reply_ns - wall), kLongestWait);
  return shot_task::is_live(idea_id) ? Clock::duration(kLongestWait) : Clock::duration(kReread);
}

}  // namespace

Result<> settled_result(const Journal& journal, const std::string& root, const std::string& idea_id,
                        trust::Caller caller) {
  auto summary = journal.summary();
  if (!summary) return std::unexpected(gate::journal_error(summary.error()));
  auto runs = journal.entries();
  if (!runs) return std::unexpected(gate::journal_error(runs.error()));
  const std::uint64_t tries = confirm::idea_tries(*runs, idea_id);

  auto vault = vault::Vault::existing();
  // A missing vault gives the same error as an idea that is not in the log.
  if (!vault) return std::unexpected(vault::idea_not_found());
  auto log = vault::Vault::ideas(root);
  if (!log) return std::unexpected(vault::to_rpc(log.error()));
  auto ideas = log->read();
  if (!ideas) return std::unexpected(gate::journal_error(ideas.error()));
  const ideas::IdeaEntry* entry = ideas->get(idea_id);
  if (!entry) return std::unexpected(vault::idea_not_found());
  auto slice = ideas::slice_of_idea(*vault, entry->idea);
  if (!slice) return std::unexpected(std::move(slice.error()));

  const confirm::StoredVisible visible = confirm::stored_visible(*vault, *slice);
  const confirm::Discovery discovery{summary->trials_counted, tries, visible.panel, visible.symbols};
  auto result = confirm::stored_result(*vault, *ideas, *slice, idea_id, discovery, caller);
  // Errors and results that are not objects go back as they are, since the fields below can only
  // be read from and added to an object.
  if (!result || !result->is_object()) return result;
  // Whatever the shot's grade, what the sandbox refused the code is said beside it.
  const json::Value* run_id = result->find("run_id");
  if (run_id == nullptr || !run_id->is_string()) return result;
  // From here on a journal failure replaces the result already built, so a reply does not go out
  // without its refusals being looked up.
  auto scan = journal.read_scan(false);
  if (!scan) return std::unexpected(gate::journal_error(scan.error()));
  // The key is added only when the run is found and has refusals; otherwise the result is left
  // unchanged.
  if (const chain::ScannedRun* run = scan->find_run(run_id->as_string()))
    if (auto refusals = lab::refusals_for(*scan, run->entry); !refusals.empty())
      result->as_object().push_back("tripwire", lab::tripwire_json(refusals));
  return result;
}

Result<> shot_answer(const core::Ctx& ctx, core::Engine& engine, const std::string& root, const std::string& idea_id,
                     std::optional<std::chrono::seconds> wait, const TrustPair& trust) {
  std::optional<Clock::time_point> deadline;
  // The bound is fixed once, before the first read, so time spent reading counts against it.
  // Without a wait value there is no deadline and the loop runs on.
  if (wait) deadline = Clock::now() + std::min(*wait, kLongestWait);
  const std::shared_ptr<ShotState> state = engine.shots;
  // Taken before the first read: a change that lands during the read then differs from this value
  // and is not slept through.
  std::uint64_t seen = state->changes();
  std::optional<ShotState::WaitSlot> slot;
  std::optional<Clock::time_point> next_tick;

  while (true) {
    auto read = gate::blocking<ShotRead>(ctx, engine, [root, idea_id] { return read_shot(root, idea_id); });
    if (!read) return std::unexpected(std::move(read.error()));
    if (std::holds_alternative<Settled>(*read)) {
      auto journal = gate::journal(engine, root);
      if (!journal) return std::unexpected(std::move(journal.error()));
      // The job owns its journal, strings and caller kind, so it holds no reference into this
      // frame.
      return gate::blocking<json::Value>(
          ctx, engine, [journal = std::move(*journal), root, idea_id, caller = trust.caller]() -> Result<> {
            return settled_result(journal, root, idea_id, caller);
          });
    }
    const Pending& pending = std::get<Pending>(*read);
    if (pending.stalled) return confirm::stalled_view(pending.view);
    const Clock::time_point now = Clock::now();
    // Tested after the read, so a wait of zero still gets one fresh look at the shot before it is
    // told the shot is running.
    if (deadline && now >= *deadline) return confirm::running_view(pending.view, shots::now_ns());
    // Only bounded waits take a slot, and one is kept across passes because it is declared outside
    // the loop. When none is to be had, the caller gets the running view at once.
    if (wait && !slot) {
      slot = ShotState::take_slot(state, idea_id);
      if (!slot) return confirm::running_view(pending.view, shots::now_ns());
    }
    if (!next_tick) next_tick = now;  // the first tick is due at once

    Clock::time_point sleep_end = now + sleep_length(pending, idea_id);
    if (deadline) sleep_end = std::min(sleep_end, *deadline);
    // Wakes at the earlier of the two times. On the first pass the tick is due now, so this
    // returns without a real sleep and the first notice goes out.
    const auto woke = state->wait_change(seen, std::min(sleep_end, *next_tick), ctx.cancel);
    if (woke == ShotState::Woke::cancelled) return std::unexpected(cancelled());
    if (woke == ShotState::Woke::changed) {
      // Refreshed before going back to the read, for the same reason as at the start.
      seen = state->changes();
      continue;
    }
    // When the sleep is over, the re-read goes first; a tick that is also due stays due and is
    // handled in the next pass.
    if (Clock::now() >= sleep_end) continue;
    replies::ProgressNotice notice = replies::deadline_notice(pending.view.reply_ns);
    notice.count = shot_task::reruns_of(idea_id);
    ctx.progress(notice);
    // Counted from the last due time and not from now, so late notices do not shift the rhythm: 0,
    // 30, 60 s after the first.
    next_tick = *next_tick + kTick;
  }
}

}  // namespace qv::shot
