/*
 * Runs the determinism and future-change checks and fills a CheckReport. Execute::run validates
 * the input, chooses cut bars and hash seeds, and starts a batch of the replay, the full runs and,
 * unless saved answers stand in the way, the cut runs. Results are taken in that order, so the
 * report does not depend on which run ends first. The full runs and the replay are compared with
 * the first full run over the whole range, a cut run only up to its cut. An answer store, where
 * present, can supply the look-ahead outcome or keep the new one.
 */
#include "quorvel-engine/checks/run_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <variant>

#include "qv-py/run/warm/warm_pool.h"
#include "qv-sys/in_order.h"
#include "quorvel-engine/checks/content_id.h"
#include "quorvel-engine/checks/cut_draw.h"
#include "quorvel-engine/checks/seeds_ahead.h"
#include "quorvel-engine/checks/positions.h"
#include "quorvel-engine/checks/prepare_reason.h"
#include "quorvel-engine/core/worker_budget.h"

namespace qv::checks {

namespace {

using lookahead::Positions;
using K = NotVerified::Kind;

struct Stop {
  NotVerified reason;
};

lookahead::InputKind content_kind(protocol::InputKind k) {
  return k == protocol::InputKind::arrow ? lookahead::InputKind::arrow : lookahead::InputKind::pandas;
}

// A count above the size is clamped: 500 asked of 300 bars gives 300.
std::vector<std::int64_t> first_bars(const std::vector<std::int64_t>& bars, std::uint64_t count) {
  return {bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(count, bars.size()))};
}

// Meant for one call of run(), which fills the members the later steps rely on. rerun, replayed
// and cut_run are const because batch workers call them side by side; the report, the counters and
// cell_ are changed only by the thread that takes the results.
class Execute {
 public:
  Execute(const CheckInput& in, const verdict_wire::CheckConfig& config, Clock::time_point started, CheckReport& report)
      : in_(in), config_(config), started_(started), report_(report) {}

  std::optional<NotVerified> run();

 private:
  // A check run beside the others: its own token and progress, and the
  // tripwire label it left, which joins the request's cell only when the
  // run is taken, so the cell keeps the first label in run order. Its
  // weights are laid onto `bars` where it ran, beside the other runs, so
  // that the thread taking them in order only compares.
  struct Rerun {
    std::expected<Positions, NotVerified> positions;
    std::optional<std::string> tripwire;
    std::optional<Refused> refused;
  };
  Rerun rerun(std::chrono::nanoseconds limit, std::string_view data, std::uint32_t seed,
              std::span<const std::int64_t> bars, const sys::CancelToken& cancel,
              const parent::Progress& progress) const {
    // Works on a copy, as runs going on at the same time each need their own token and progress.
    CheckJob job = job_;
    job.cancel = cancel;
    job.progress = progress;
    TripwireCell cell;
    auto weights = one_run(limit, data, seed, job, cell);
    // A failed run hands its error on in place of positions, and its tripwire and refusal still
    // come along.
    auto positions = weights ? Positions::from_weights(*weights, bars) : std::unexpected(weights.error());
    return {std::move(positions), cell.get(), cell.refused()};
  }
  // Counts the run and offers its label even if it failed. It must be called in run order, because
  // the cell keeps the first label.
  std::expected<Positions, NotVerified> taken(Rerun run) {
    ++report_.runs;
    cell_.offer(run.tripwire, run.refused);
    return std::move(run.positions);
  }
  // The replay's positions, laid where it ran; none: it stopped the checks.
  struct Replayed {
    std::optional<std::expected<Positions, NotVerified>> positions;
  };
  // No path means the replay has ended the checks. Weights that cannot be read are an error
  // instead, which run() returns only after the full runs were compared.
  Replayed replayed(const parent::Progress& say) const {
    const std::optional<std::filesystem::path> weights = in_.replay(say);
    if (!weights) return {};
    auto read = weights::read_weights(*weights, weights::kCellLimit);
    if (!read) return {std::unexpected(NotVerified::of(K::NotComparable))};
    return {Positions::from_weights(*read, bars_)};
  }
  // The replay, the full runs and the cuts go as one batch in that order; a
  // cut whose data could not be made runs nothing.
  using BatchRun = std::variant<NotVerified, Rerun, Replayed>;
  using Batch = sys::InOrder<BatchRun>;
  // A cut is the index of the last bar kept: cut 200 leaves bars 0 to 200, so 201 times. The run
  // uses the first full run's seed, so a difference from that run cannot come from another hash
  // seed.
  BatchRun cut_run(std::uint64_t cut, const sys::CancelToken& cancel, const parent::Progress& say) const {
    auto data = prepared_->arrow_bytes(static_cast<std::size_t>(cut));
    if (!data) return prepare_reason(data.error());
    const auto bars = std::span(prepared_->distinct_times).first(static_cast<std::size_t>(cut) + 1);
    return rerun(config_.cut_run_limit.value_or(config_.run_limit), *data, report_.seeds.front(), bars, cancel, say);
  }
  // The cuts, taken from `batch` when it holds them after its full runs.
  std::optional<NotVerified> cuts_of(Batch& batch, bool holds_cuts, const std::vector<std::uint64_t>& cuts,
                                     check_answers::AnswerStore* store);
  std::optional<NotVerified> cuts(Batch& runs, std::size_t first, const std::vector<std::uint64_t>& cuts,
                                  check_answers::AnswerStore* store);
  // Tells a rerun as it starts, counted among the reruns the checks may make.
  void starting(std::string message) {
    // The count passed is of reruns told before this one: with 3 full runs and 5 cuts planned, the
    // first call says 0 of 8 and the last 7 of 8.
    if (in_.counted) {
      in_.counted(message, started_runs_++, planned_runs_);
    } else {
      in_.progress(message);
    }
  }
  std::optional<NotVerified> bookkeeping(check_answers::AnswerStore& store, std::uint32_t try_no);

  const CheckInput& in_;
  const verdict_wire::CheckConfig& config_;
  Clock::time_point started_;
  CheckReport& report_;
  TripwireCell cell_;
  CheckJob job_;
  const truncate::ProjectCode* code_ = nullptr;
  const truncate::Prepared* prepared_ = nullptr;
  std::string_view whole_;
  std::vector<std::int64_t> bars_;  // those the full runs and the replay are laid on
  // The first full run, which the cut runs are compared with; set before cuts() is entered.
  std::optional<Positions> first_;
  // What the saved answers keep of the first full run, made once: it costs.
  Positions::Id first_id_{};
  std::optional<core::WorkerBudget::Lease> workers_;  // for the replay, the full runs and the cuts
  lookahead::Bytes32 content_{};
  // Set once the store was poisoned for this content, so neither a later cut nor bookkeeping does
  // it again.
  bool poisoned_ = false;
  std::uint64_t started_runs_ = 0;
  std::uint64_t planned_runs_ = 0;

 public:
  std::optional<std::string> tripwire() const { return cell_.get(); }
  std::optional<Refused> refused() const { return cell_.refused(); }
};

std::optional<NotVerified> Execute::run() {
  if (config_.full_runs < 3) return NotVerified::run_failed("the determinism guard needs at least 3 full runs");
  code_ = in_.code;
  prepared_ = in_.prepared;
  const std::uint64_t all = prepared_->distinct_times.size();
  // first_bars would quietly clamp a count larger than the data, so it is refused before that.
  if (in_.seen_bars && (*in_.seen_bars == 0 || *in_.seen_bars > all)) return NotVerified::of(K::NotComparable);
  bars_ = first_bars(prepared_->distinct_times, in_.seen_bars.value_or(all));
  const std::uint64_t n = bars_.size();
  report_.distinct = n;
  // 119 bars stop here, 120 go on.
  if (n < 120) return NotVerified::too_short(n);
  whole_ = in_.whole;

  std::vector<lookahead::CodeFile> files;
  for (const auto& [path, content] : code_->entries) files.push_back({path, content});
  const json::Value params = in_.params;
  // The same description feeds the seed of the cut draw and content_, the key of the saved
  // answers.
  const lookahead::ContentInputs content{files, in_.entry, params, content_kind(in_.input), whole_};

  std::vector<std::uint64_t> cut_list;
  if (config_.fixed_cuts) {
    // At least one bar must lie after a cut, or nothing would be taken away: with 120 bars cut 118
    // is accepted and 119 refused.
    for (std::uint64_t c : *config_.fixed_cuts)
      if (c + 1 >= n) return NotVerified::too_short(n);
    cut_list = *config_.fixed_cuts;
  } else {
    auto drawn = lookahead::draw_cuts(n, config_.cut_count, in_.cut_source->cut_seed(content));
    if (!drawn) return drawn.error();
    cut_list = std::move(*drawn);
  }

  if (config_.fixed_seeds) {
    // Spare seeds are ignored: with 3 full runs and 5 fixed seeds the first three are used.
    if (config_.fixed_seeds->size() < config_.full_runs) return NotVerified::run_failed("one hash seed per full run is needed");
    report_.seeds.assign(config_.fixed_seeds->begin(), config_.fixed_seeds->begin() + config_.full_runs);
  } else {
    auto seeds = determinism::take_hash_seeds(in_.runner.warm.get(), config_.full_runs);
    if (!seeds) return seeds.error();
    report_.seeds = std::move(*seeds);
  }
  // The first full run's seed is every cut run's too.
  if (!cut_list.empty() && !report_.seeds.empty()) in_.runner.warm->expect_seed(report_.seeds.front());
  content_ = lookahead::content_id(content);
  planned_runs_ = report_.seeds.size() + cut_list.size();

  // The template rerun copies from; it has to be complete before the batch starts, since workers
  // read it.
  job_ = CheckJob{in_.file,     code_->code_sha256, code_->files(), started_, config_.budget,
                  in_.cancel,   in_.progress,
                  Replay{in_.entry, in_.params, in_.pins, in_.input, in_.fencing, in_.runner}};

  // The cuts start beside the full runs unless the saved answers settled
  // them already or cannot tell (asked again below, where the checks decide).
  bool cuts_ahead = !cut_list.empty();
  if (cuts_ahead && in_.cut_source->boxed) {
    // The outer layer is a store that could not answer, the inner one an outcome already saved.
    // Only a store that answers and holds none lets the cuts start early.
    auto settled = in_.cut_source->boxed->settled(content_);
    cuts_ahead = settled && !settled->has_value();
  }
  const std::size_t full_count = report_.seeds.size();
  const std::size_t batch_size = full_count + (cuts_ahead ? cut_list.size() : 0);
  // The lease is a member because cuts_of may start a second batch on the same workers.
  workers_.emplace(in_.runner.workers->take(1 + batch_size, core::worker_bytes(whole_.size())));
  // With 3 full runs and 5 cuts the batch has 9 places: 0 is the replay, 1 to 3 the full runs, 4
  // to 8 the cuts, so place 4 runs cut_list[0].
  Batch batch(1 + batch_size, workers_->workers(), in_.cancel, in_.progress,
              [&](std::size_t i, const sys::CancelToken& cancel, const parent::Progress& say) -> BatchRun {
                if (i == 0) return replayed(say);
                if (i <= full_count) return rerun(config_.run_limit, whole_, report_.seeds[i - 1], bars_, cancel, say);
                return cut_run(cut_list[i - 1 - full_count], cancel, say);
              });
  // A replay that stops the checks answers for them: this reason goes unread.
  const std::optional<std::expected<Positions, NotVerified>> replay = std::get<Replayed>(batch.take(0)).positions;
  if (!replay) return NotVerified::of(K::Cancelled);
  std::vector<Positions> full;
  for (std::size_t i = 0; i < full_count; ++i) {
    starting(fmt::format("check: full run {} of {}", i + 1, config_.full_runs));
    auto p = taken(std::get<Rerun>(batch.take(1 + i)));
    // The first failure in run order is the one reported, even if a later run failed sooner.
    if (!p) return p.error();
    full.push_back(std::move(*p));
  }
  bool exact = true, tolerant = true;
  for (const Positions& p : full) {
    // n - 1 is the last bar's index, so the whole range is compared. The first run is also
    // compared with itself, which leaves the result as it was.
    exact = exact && Positions::same_upto(full.front(), p, n - 1, false);
    tolerant = tolerant && Positions::same_upto(full.front(), p, n - 1, true);
  }
  report_.deterministic_exact = exact;
  report_.deterministic_tolerant = tolerant;
  first_ = full.front();

  // Looked at only now, so the report already holds both determinism flags when the replay stops
  // the checks.
  if (!*replay) return replay->error();
  if (!Positions::same_upto(full.front(), **replay, n - 1, config_.tolerant)) return NotVerified::of(K::Differs);

  if (in_.cut_source->boxed) {
    check_answers::AnswerStore& store = *in_.cut_source->boxed;
    // Asked again because the store may have changed while the full runs were going.
    auto settled = store.settled(content_);
    if (!settled) return settled.error();
    // A saved outcome stands in for the cuts; those already started in the batch are not taken.
    if (*settled) {
      report_.lookahead = **settled;
      return std::nullopt;
    }
    // Full runs that differ even under the tolerant comparison give no steady base to hold a cut
    // against, so the look-ahead check is left without cuts.
    if (!tolerant) return std::nullopt;
    // Reached when the runs agree only within tolerance and the exact mode was asked for: the cuts
    // are still compared for the report, but without a store, so nothing is saved.
    if (!report_.determinism_outcome(config_.tolerant).is_pass()) return cuts_of(batch, cuts_ahead, cut_list, nullptr);
    first_id_ = first_->id();
    // The try is entered before the cuts are taken. The store answers with the number of this try,
    // or with an outcome to use instead.
    auto begun = store.begin(content_, first_id_);
    if (!begun) return begun.error();
    if (!begun->fresh()) {
      report_.lookahead = std::get<Outcome>(begun->value);
      return std::nullopt;
    }
    const std::uint32_t try_no = std::get<std::uint32_t>(begun->value);
    // With a store, the cuts stop early only when poisoning it failed; bookkeeping is then
    // skipped.
    if (auto stop = cuts_of(batch, cuts_ahead, cut_list, &store)) return stop;
    return bookkeeping(store, try_no);
  }
  if (!tolerant) return std::nullopt;
  return cuts_of(batch, cuts_ahead, cut_list, nullptr);
}

std::optional<NotVerified> Execute::cuts_of(Batch& batch, bool holds_cuts, const std::vector<std::uint64_t>& cut_list,
                                            check_answers::AnswerStore* store) {
  if (holds_cuts) return cuts(batch, 1 + report_.seeds.size(), cut_list, store);
  // The saved answers had settled the cuts before the full runs and no
  // longer do: they run now, on their own.
  Batch runs(cut_list.size(), workers_->workers(), in_.cancel, in_.progress,
             [&](std::size_t i, const sys::CancelToken& cancel, const parent::Progress& say) {
               return cut_run(cut_list[i], cancel, say);
             });
  return cuts(runs, 0, cut_list, store);
}

// `first` is the batch place of the first cut: 4 after the replay and 3 full runs, 0 in a batch of
// cuts alone. A cut that fails is recorded with its reason and the others go on.
std::optional<NotVerified> Execute::cuts(Batch& runs, std::size_t first, const std::vector<std::uint64_t>& cut_list,
                                         check_answers::AnswerStore* store) {
  for (std::size_t i = 0; i < cut_list.size(); ++i) {
    const std::uint64_t c = cut_list[i];
    starting(fmt::format("check: cut at bar {}", c));
    BatchRun ran = runs.take(first + i);
    // Data for this cut could not be made, so no run took place and report_.runs is not raised.
    if (NotVerified* unmade = std::get_if<NotVerified>(&ran)) {
      report_.cuts.push_back({c, std::move(*unmade)});
      continue;
    }
    auto p = taken(std::get<Rerun>(std::move(ran)));
    if (!p) {
      report_.cuts.push_back({c, p.error()});
      continue;
    }
    // For cut 200 the bars 0 to 200 are compared; later ones exist only in the full run. A
    // difference there means that taking the future away changed an earlier position. Both
    // comparisons are kept, and the config picks the one that counts.
    const Changed changed{!Positions::same_upto(*first_, *p, c, false), !Positions::same_upto(*first_, *p, c, true)};
    report_.cuts.push_back({c, changed});
    const bool selected = config_.tolerant ? changed.tolerant : changed.exact;
    if (store && selected && !poisoned_) {
      // Written at the first changed cut and not after the loop, so the finding is stored before
      // the remaining cuts are waited for.
      if (auto r = store->poison(content_); !r) return r.error();
      poisoned_ = true;
    }
  }
  return std::nullopt;
}

// Settles what the store keeps after the cuts: a pass is saved with the first full run's id, and a
// fail poisons the content unless a cut already did or the outcome is a sentinel one. Where no
// branch applies, `done` keeps its initial success and nothing is written.
std::optional<NotVerified> Execute::bookkeeping(check_answers::AnswerStore& store, std::uint32_t try_no) {
  const Outcome outcome = report_.lookahead_outcome(config_.tolerant);
  std::expected<void, NotVerified> done;
  if (outcome.is_pass()) {
    done = store.save_pass(content_, first_id_);
  } else if (outcome.is_fail()) {
    if (!outcome.sentinel() && !poisoned_) done = store.poison(content_);
  } else if (const NotVerified* why = outcome.reason()) {
    const K kind = why->kind();
    // These two kinds are final at the first try. Other reasons except Saved leave the content
    // open on tries 1 and 2 and are finalized from the third on.
    if (kind == K::NotComparable || kind == K::StrategyFailed) done = store.finalize(content_, *why);
    else if (kind != K::Saved && try_no >= 3) done = store.finalize(content_, *why);
  }
  if (!done) return done.error();
  return std::nullopt;
}

}  // namespace

// Execute writes into the report by reference, so results gathered before a stop remain in it. An
// empty determinism reason means run() was not stopped; tripwire and refusal are copied either
// way.
CheckReport run_checks(const CheckInput& input, const verdict_wire::CheckConfig& config, Clock::time_point started) {
  CheckReport report;
  Execute execute(input, config, started, report);
  report.determinism = execute.run();
  report.tripwire = execute.tripwire();
  report.refused = execute.refused();
  return report;
}

}  // namespace qv::checks
