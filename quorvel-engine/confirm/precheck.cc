/*
 * Decides whether an idea may take its shot. precheck repairs and reads the chains, answers a
 * closed idea from its stored result, reports a shot already in the chain, and hands the remaining
 * case to prepare in a Found. prepare ties the run to the idea, the file and the recorded code,
 * then checks costs, family and visible data, and either answers a repeat or fills the Ready. A
 * refusal returns at the first check that fails, so the order of the checks decides which one the
 * caller sees.
 */
#include "quorvel-engine/confirm/precheck.h"

#include <algorithm>
#include <cctype>

#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/same_hex.h"
#include "quorvel-engine/backtest/held_plan.h"
#include "quorvel-engine/backtest/idea_slice.h"
#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/confirm/answer_repeat.h"
#include "quorvel-engine/confirm/confirm_size.h"
#include "quorvel-engine/backtest/family_plan.h"
#include "quorvel-engine/confirm/idea_tries.h"
#include "quorvel-engine/confirm/judge.h"
#include "quorvel-engine/confirm/run_params.h"
#include "quorvel-engine/confirm/same_slice.h"
#include "quorvel-engine/confirm/shot_reap.h"
#include "quorvel-engine/confirm/stored_result.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/run/scan_file.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/journal_error.h"

namespace qv::confirm {

namespace {

// A changed project file is the strategy's own change; any other reason the
// code cannot be copied is the request's.
RpcError code_copy_refusal(const checks::NotVerified& why, const std::string& file) {
  if (why.kind() == checks::NotVerified::Kind::CodeChanged) return source_changed(file);
  return RpcError::make(code::invalid_params, "invalid_params", why.reason());
}

bool starts_lab(std::string_view key) {
  if (key.size() < 4) return false;
  std::string head(key.substr(0, 4));
  // The prefix is compared without regard to case, so "_LAB_X" counts as a lab key here although
  // param_str would not find it as "_lab_x". The unsigned char parameter matters because tolower
  // is undefined for negative values.
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "_lab";
}

// The run's code hash without its "sha256:" prefix.
std::string bare_hash(const std::string& hash) { return std::string(sys::without_sha256_prefix(hash)); }

// Settled at `now`: graded, and its grade visible by then.
bool settled(const shots::Shot& shot, std::uint64_t now) { return shot.graded && now >= shot.visible_ns(); }

// The pointer refers into `runs` and is valid only while that vector is left alone; nullptr means
// no run has the id.
const JournalEntry* run_of(const std::vector<JournalEntry>& runs, const std::string& run_id) {
  for (const JournalEntry& run : runs)
    if (run.run_id == run_id) return &run;
  return nullptr;
}

// The run was made on the idea's visible rows: tagged with the idea, held
// back, on the slice's discovery data (compared exactly).
bool on_discovery_rows(const JournalEntry& run, const std::string& idea_id, const vault::SliceRecord& slice) {
  // A run without the tag yields nullopt, which differs from any id, so it fails here too.
  if (params::param_str(run.params, "_lab_idea_id") != idea_id) return false;
  // The comparison with an engaged true rejects a recorded false as well as a missing value.
  if (params::param_bool(run.params) != std::optional<bool>(true)) return false;
  // A slice without its own discovery hash is matched by the hash of its data instead.
  const std::string fingerprint = "sha256:" + slice.discovery_sha256.value_or(slice.data_sha256);
  return run.data_fingerprint && *run.data_fingerprint == fingerprint;
}

// With `plain` set the lab keys are dropped, which gives the strategy's own parameters; without it
// they are kept, as record_ids is given both forms.
json::Object as_json(const pyjson::Object& params, bool plain) {
  json::Object out;
  for (const auto& [key, value] : params)
    if (!plain || !starts_lab(key)) out.push_back(key, pyjson::to_value(value));
  return out;
}

// Steps that need the idea's slice and the recorded run, once the idea is
// known to be open and without a shot.
struct Found {
  vault::Vault vault;
  ideas::IdeaLog log;
  shots::Shots shots;
  ideas::Ideas ideas;
  vault::SliceRecord slice;
  std::vector<JournalEntry> runs;
  std::uint64_t trials_counted = 0;
  std::uint64_t idea_tries = 0;
  std::uint64_t now = 0;
};

// Fills the Ready through a mutable reference and gives it out as const only on the last line, so
// an early return discards a half-filled one. `run` points into f.runs, which must stay unchanged
// until the end.
Result<Pre> prepare(const ConfirmParams& params, const std::string& root, const Journal& journal, Found& f) {
  auto ready = std::make_shared<Ready>();
  Ready& r = *ready;
  const JournalEntry* run = run_of(f.runs, params.run_id);
  if (run == nullptr || !on_discovery_rows(*run, params.idea_id, f.slice)) return std::unexpected(run_not_in_idea());

  auto stored = gate::stored_rel(root, params.file);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored != run->file) return std::unexpected(run_not_in_idea());

  const std::string code_sha256 = bare_hash(run->code_hash);
  const auto& expected = params.trust.expected_sha256;
  if (expected && !sys::same_hex(*expected, code_sha256)) return std::unexpected(source_changed(params.file));
  const auto& modules = params.trust.module_sha256;
  auto code = checks::truncate::ProjectCode::read(root, *stored, code_sha256, modules ? &*modules : nullptr);
  if (!code) return std::unexpected(code_copy_refusal(code.error(), params.file));

  const auto entry = params::param_str(run->params, "_lab_entry");
  if (!entry) return std::unexpected(run_not_in_idea());
  r.plain_params = as_json(run->params, true);
  r.pins = modules.value_or(std::map<std::string, std::string>{});
  // Set after the caller's module hashes are copied in, so the recorded hash of the file replaces
  // any pin the caller gave for the same path.
  r.pins[*stored] = code_sha256;
  // The ids are computed afresh from the recorded parameters, slice, entry and pins. A run whose
  // recorded code id is missing or differs, for instance because a module pin differs, is refused.
  auto ids = step_runner::record_ids(as_json(run->params, false), f.slice.slice_id, *entry, r.plain_params, r.pins);
  if (!ids || params::param_str(run->params, "_lab_code_id") != ids->code_id)
    return std::unexpected(run_not_in_idea());

  auto scanned = lab::scan_file(root, *stored);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  // The scan opens the file by path, apart from the copy read above. Comparing hashes makes sure
  // that its verdict is about the same code, should the file change in between.
  if (!sys::same_hex(scanned->sha256, code_sha256)) return std::unexpected(source_changed(params.file));
  if (auto blocking = scanned->blocking_reason()) {
    json::Object data{{"kind", "sentinel_blocked"}};
    // "kind" is already set above, so the scan's own value is skipped to keep the key single.
    for (auto& [key, value] : *blocking)
      if (key != "kind") data.push_back(key, value);
    return std::unexpected(
        RpcError{code::sentinel_blocked, "Sentinel blocks this run of " + params.file, std::move(data)});
  }

  const backtest::RecordedCosts recorded = backtest::costs_of(run->params);
  r.run_costs = RunCosts{recorded.commission_bps.value_or(5), recorded.slippage_bps.value_or(5),
                         recorded.borrow_bps.value_or(0)};
  const CostFacts facts{.caller = params.trust.caller,
                        .stated = params.trust.confirm_stated_cost,
                        .slice_market = params.trust.slice_market,
                        .harness = false};
  r.cost = shot_cost(facts, f.slice.market, f.slice.market_source, r.run_costs.borrow_bps);
  r.costs_map = r.cost.costs_map();
  r.market = r.cost.market;

  const shots::Family family = union_of(f.shots, f.ideas, f.slice.family_ids);
  // One family member that is ungraded, or whose grade is not yet visible, blocks the shot. This
  // comes before the plan, which is therefore made over settled shots only.
  for (const shots::Shot* s : family.shots)
    if (!settled(*s, f.now)) return std::unexpected(family_busy(s->spent.reply_ns, f.now));
  r.seal_breaks = f.slice.breaks_at_creation;
  const auto seen = f.vault.n_seen_with(f.slice.family_ids, std::nullopt);
  // An unknown count is stored as 0, but it still adds the tail_tested break below. A known 0 adds
  // none, and a count of 2 adds one unless the slice already carried it from its creation.
  r.n_seen = seen.value_or(0);
  const bool tested = std::find(r.seal_breaks.begin(), r.seal_breaks.end(), "tail_tested") != r.seal_breaks.end();
  // An unknown count is no proof that the tail is untested.
  if ((!seen || *seen != 0) && !tested) r.seal_breaks.emplace_back("tail_tested");
  // Problems in the chains or a broken vault scan do not refuse the shot; they are recorded as a
  // seal break that goes with it.
  if (!f.shots.problems.empty() || !f.ideas.problems.empty() || f.vault.scan().broken)
    r.seal_breaks.emplace_back("vault_integrity");

  // A repeat by code id and costs is answered from an earlier shot, so the family plan must not
  // refuse it. Only the plan's success is tested; its value is not kept.
  const bool repeats = family.repeat_of(ids->code_id, r.costs_map) != nullptr;
  if (!repeats)
    if (auto plan = plan_union(family, f.slice.tail_bars, f.now, f.slice.periods_per_year); !plan)
      return std::unexpected(std::move(plan.error()));

  auto visible = read_slice(f.vault, f.slice);
  if (!visible) return std::unexpected(std::move(visible.error()));
  auto judged = judge::judgeable(f.slice.boundary_ns, f.slice.origin, visible->dataset);
  if (!judged) return std::unexpected(std::move(judged.error()));

  const auto earlier = SameSlice::find(judged->count, family, ids->code_id, r.costs_map, f.slice.slice_id);
  // The family holds a repeat, but SameSlice found none that can answer for this slice. The
  // request then counts as a new shot, so the plan test skipped above is made up here.
  if (repeats && !earlier)
    if (auto plan = plan_union(family, f.slice.tail_bars, f.now, f.slice.periods_per_year); !plan)
      return std::unexpected(std::move(plan.error()));
  // A repeat returns before the size limit and the recorded returns are looked at, so neither can
  // refuse it.
  if (earlier) {
    const RepeatOf repeat{params.idea_id,
                          params.run_id,
                          ids->code_id,
                          r.seal_breaks,
                          Discovery{f.trials_counted, f.idea_tries, judged->count > 1, judged->count},
                          params.trust.caller};
    auto answer = answer_repeat(f.vault, f.log, f.shots, f.slice, *earlier, repeat);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return Pre(pre::Answer{std::move(*answer)});
  }
  if (confirm_size::too_large(judged->count, f.slice.n_bars))
    return std::unexpected(confirm_size::too_large_to_score());

  auto returns = journal.returns(params.run_id);
  if (!returns) return std::unexpected(run_not_in_idea());

  r.vault = f.vault.root();
  r.slice_id = f.slice.slice_id;
  r.project_hash = f.slice.project_hash;
  r.family_ids = f.slice.family_ids;
  r.full = f.slice.origin == vault::Origin::first_sight;
  r.cut_ns = f.slice.boundary_ns;
  r.tail_start_ns = f.slice.boundary_ns;
  r.size_bars = f.slice.n_bars;
  r.tail_bars = f.slice.tail_bars;
  r.periods_per_year = f.slice.periods_per_year;
  // The dataset and the prepared data are moved out of `visible`, so the lines below must read
  // them from `r`.
  r.dataset = std::move(visible->dataset);
  r.prepared = std::move(visible->prepared);
  r.bar_times = r.prepared.distinct_times;
  // Counts the bars strictly before the tail, which needs bar_times in ascending order. Times 10,
  // 20, 30, 40 with a tail start of 30 give 2; a tail start past the last time gives all 4.
  r.visible_bars = static_cast<std::size_t>(
      std::lower_bound(r.bar_times.begin(), r.bar_times.end(), r.tail_start_ns) - r.bar_times.begin());
  r.judged_cut = judged->cut;
  r.visible_symbols = std::move(judged->symbols);
  r.run_symbols = r.dataset.symbols();
  r.run_id = params.run_id;
  r.code_id = ids->code_id;
  r.code_sha256 = code_sha256;
  r.entry = *entry;
  r.seed = ids->seed;
  r.record = *run;
  r.run = shots::ShotRun::make(r.plain_params, code_sha256);
  r.code = std::move(*code);
  r.discovery_returns = std::move(*returns);
  r.trials_counted = f.trials_counted;
  r.idea_tries = f.idea_tries;
  r.now_ns = f.now;
  // Moved last, because the assignments above still read fields of f.slice.
  r.slice = std::move(f.slice);
  return Pre(std::shared_ptr<const Ready>(std::move(ready)));
}

}  // namespace

RpcError run_not_in_idea() {
  return vault::refusal(code::idea_refused, "run_not_in_idea",
                        "this run is not a run of this idea on its discovery rows");
}

Result<Pre> precheck(const ConfirmParams& params, const std::string& root, const Journal& journal) {
  // Read once and passed on, so that the repairs, the family's settled test and the Ready agree on
  // one moment.
  const std::uint64_t now = shots::now_ns();
  auto vault = vault::Vault::existing();
  if (!vault) return std::unexpected(vault::idea_not_found());
  auto ledger = vault->shots();
  if (!ledger) return std::unexpected(vault::to_rpc(ledger.error()));
  (void)qv::shot::reap(*ledger, now);
  auto log = vault::Vault::ideas(root);
  if (!log) return std::unexpected(vault::to_rpc(log.error()));
  // Read after the reap, so the shots include what it repaired. The results of the reap and of the
  // restore below are dropped: a failed repair does not stop the request.
  auto shots = ledger->read();
  if (!shots) return std::unexpected(gate::journal_error(shots.error()));
  (void)log->restore(*shots, now);
  // Read after the restore, so that an idea whose confirm row was just put back is seen as closed
  // below.
  auto ideas = log->read();
  if (!ideas) return std::unexpected(gate::journal_error(ideas.error()));

  const ideas::IdeaEntry* entry = ideas->get(params.idea_id);
  if (entry == nullptr) return std::unexpected(vault::idea_not_found());
  auto slice = ideas::slice_of_idea(*vault, entry->idea);
  if (!slice) return std::unexpected(std::move(slice.error()));
  auto summary = journal.summary();
  if (!summary) return std::unexpected(gate::journal_error(summary.error()));
  auto runs = journal.entries();
  if (!runs) return std::unexpected(gate::journal_error(runs.error()));
  const std::uint64_t tries = idea_tries(*runs, params.idea_id);

  // Must come before the test for an existing shot: a closed idea can have its shot in the chain
  // too, and would otherwise get Existing in place of its result.
  if (ideas->is_closed(params.idea_id)) {
    const StoredVisible visible = stored_visible(*vault, *slice);
    const Discovery discovery{summary->trials_counted, tries, visible.panel, visible.symbols};
    auto answer = stored_result(*vault, *ideas, *slice, params.idea_id, discovery, params.trust.caller);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return Pre(pre::Answer{std::move(*answer)});
  }
  if (shots->of_idea(params.idea_id)) return Pre(pre::Existing{});

  // Hands over ownership, so the locals moved here must not be used again; `entry` pointed into
  // `ideas` and is finished with as well.
  Found found{std::move(*vault),        std::move(*log),  std::move(*shots),        std::move(*ideas),
              std::move(*slice),        std::move(*runs), summary->trials_counted, tries,
              now};
  return prepare(params, root, journal, found);
}

}  // namespace qv::confirm
