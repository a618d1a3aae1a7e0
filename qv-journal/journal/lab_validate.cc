// A lab validation written to the journal: the report is computed without
// the journal lock, then the verdict line is committed under the exclusive
// lock only if the journal still counts the same trials and the run still
// has the same returns; otherwise the whole computation runs once more.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal.h"
#include "qv-json/debug_quote.h"
#include "qv-replies/check_rows.h"
#include "qv-validate/lab_checks.h"

namespace qv {

namespace {

// The report and what goes with it, before anything is written.
struct Computed {
  // Kept beside the answer so that lab_validate_side() can compare what was graded with the scan
  // it reads under the lock.
  lab::Gathered gathered;
  lab::LabValidation answer;
  // The name of every report row, in row order, for mark_failed() to work with once the verdict is
  // known.
  std::vector<std::string> check_names;
};

using replies::check_name;
using replies::CheckId;

bool judges_search(std::string_view name) {
  const replies::CheckRow* row = replies::check_row(name);
  return row != nullptr && row->judges_search;
}

std::string judged_text(const lab::Search& search) {
  if (!search.short_of())
    return " It judged all " + std::to_string(search.counted) + " trials counted on this data.";
  // What remains are trials this journal holds but the search did not judge. With 6 counted, 3
  // elsewhere and 2 judged, 1 ran here, and both clauses appear, joined by "and".
  const std::uint64_t here = search.counted - search.elsewhere - search.judged;
  std::string out = " It judged " + std::to_string(search.judged) + " of the " + std::to_string(search.counted) +
                    " trials counted on this data: ";
  if (search.elsewhere > 0)
    out += std::to_string(search.elsewhere) +
           " ran in another project folder or on another copy of the data file, which this journal does not hold";
  if (search.elsewhere > 0 && here > 0) out += ", and ";
  if (here > 0) out += std::to_string(here) + " ran here on other dates or their returns files no longer match";
  out += ", so this search cannot be Robust.";
  if (search.elsewhere > 0)
    out +=
        " Rerun those parameter sets in this project with the same code and data: a rerun counts no new trial, "
        "and the search is then judged whole.";
  return out;
}

// Reads up to 16 leading characters as lowercase hex digits, which fill the 64 bits exactly, so a
// run gets the same seed at each validation. Characters are not checked here; lab_validate_side()
// tests the id first. The digits "1f" would give 1 * 16 + 15 = 31.
std::uint64_t seed_of(std::string_view run_id) {
  std::uint64_t seed = 0;
  for (char c : run_id.substr(0, 16)) seed = seed * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return seed;
}

// The journal's failed look-ahead checks of the run's code and data, then
// those this validation saw, one row per check.
std::vector<lab::FailedCheck> failed_checks(const lab::Gathered& g, const lab::LabExtras& extras) {
  // The first entry for a check wins, so the journal's label is shown when this validation saw the
  // same check fail with another one.
  std::vector<lab::FailedCheck> out;
  auto add = [&](const lab::FailedCheck& f) {
    if (std::none_of(out.begin(), out.end(), [&](const auto& kept) { return kept.check == f.check; })) out.push_back(f);
  };
  for (const auto& kept : g.look_aheads) add(kept);
  for (const auto& seen : extras.look_ahead_failed) add(seen);
  return out;
}

// Builds the whole answer without writing to the journal. Order matters: every row must be in the
// report before the closing loop sorts row names into failed and warned, and the search text must
// be added after the lab checks have pushed their rows.
std::expected<Computed, JournalError> compute(const Journal& journal, const std::string& run_id,
                                              const lab::LabExtras& extras) {
  auto gathered = journal.gather(run_id, extras.same_data);
  if (!gathered) return std::unexpected(gathered.error());
  Computed out{std::move(*gathered), {}, {}};
  const lab::Gathered& g = out.gathered;
  lab::LabValidation& a = out.answer;
  // The whole search goes to the rows that judge it; parameter stability
  // compares only the strategy's own parameter sets, where nearby settings mean something.
  std::optional<metrics::Rows> matrix, grid;
  if (g.search.size() >= 2) matrix = lab::trial_matrix(g.search);
  if (g.rows.size() >= 2) grid = lab::trial_matrix(g.rows);
  const std::uint64_t seed = seed_of(run_id);
  const double ppy = g.entry.periods_per_year;

  report::ReportOptions options;
  options.n_trials = g.trials;
  options.resampling = std::optional<std::uint64_t>(seed);
  // A copy, not a move: inputs.search points into matrix further down.
  options.trial_returns = matrix;
  options.periods_per_year = ppy;
  options.n_boot = 1000;
  options.n_partitions = 16;
  auto rep = report::validation_report(g.returns.values, std::move(options));
  if (!rep) return std::unexpected(JournalError::validate(rep.error().message));
  a.report = std::move(*rep);
  // The grade takes the PBO the report has just computed, so the label and the overfitting row
  // cannot rest on different numbers. The report therefore has to come first.
  a.grade = lab::grade_of(g, extras, journal.account_trials, a.report.numbers.pbo);
  report::use_grade_for_dsr(a.report, a.grade);

  // Declared out here, like matrix and grid, because inputs only points at their contents; they
  // must live until run_lab_checks() returns.
  std::optional<std::vector<double>> aligned;
  std::optional<std::string> misaligned;
  if (extras.benchmark) {
    auto lined = lab::align_benchmark(g.labels, extras);
    if (auto* values = std::get_if<std::vector<double>>(&lined)) aligned = std::move(*values);
    else misaligned = std::get<std::string>(lined);
  }
  outcome::LabInputs inputs;
  inputs.returns = g.returns.values;
  inputs.periods_per_year = ppy;
  inputs.seed = seed;
  inputs.cohort = grid ? &*grid : nullptr;
  inputs.param_sets = g.row_params;
  inputs.run_column = g.target_index;
  inputs.search = matrix ? &*matrix : nullptr;
  inputs.search_column = g.search_index;
  if (aligned) inputs.benchmark = std::span<const double>(*aligned);
  for (auto& o : outcome::run_lab_checks(inputs)) {
    if (auto* check = std::get_if<report::Check>(&o)) {
      a.report.checks.push_back(std::move(*check));
      continue;
    }
    auto& not_run = std::get<outcome::NotRun>(o);
    // A benchmark that was given but did not line up explains itself first. The caller's note is
    // used only when no benchmark was given; otherwise the check's own reason stays.
    if (not_run.check == check_name(CheckId::beats_benchmark)) {
      if (misaligned) not_run.reason = *misaligned;
      else if (!extras.benchmark && extras.benchmark_note) not_run.reason = *extras.benchmark_note;
    }
    a.not_run.push_back(std::move(not_run));
  }

  if (g.skipped > 0)
    a.report.checks.push_back(
        {std::string(check_name(CheckId::cohort_windows)), report::Verdict::Warn,
         std::to_string(g.skipped) +
             " parameter set(s) of this strategy ran on other dates or data and were left out of the trial matrix; "
             "they still count as trials.",
         static_cast<double>(g.skipped)});
  // The rows that judge the whole search say how much of it they judged.
  a.search = lab::search_of(g, extras);
  for (auto& c : a.report.checks)
    if (judges_search(c.name)) c.reason += judged_text(a.search);
  if (!g.refusals.empty()) a.report.checks.push_back(lab::tripwire_row(g.refusals));
  for (const auto& failed : failed_checks(g, extras)) a.report.checks.push_back(lab::look_ahead_row(failed));
  if (!g.integrity_ok)
    a.report.checks.push_back({std::string(check_name(CheckId::journal_integrity)), report::Verdict::Fail,
                               g.integrity_message.value_or("the journal was edited outside Quorvel"), std::nullopt});

  const report::Numbers& num = a.report.numbers;
  // The ceiling is per period and is annualised by the square root of periods per year: 0.1 at 252
  // periods gives about 1.59. A missing number, or a ppy that is zero, negative or not finite,
  // leaves luck empty.
  if (num.luck_ceiling && num.dsr_trials && num.dsr_variance_source && std::isfinite(ppy) && ppy > 0) {
    const double ceiling = *num.luck_ceiling * std::sqrt(ppy);
    if (std::isfinite(ceiling)) a.luck = lab::Luck{ceiling, *num.dsr_trials, *num.dsr_variance_source};
  }
  a.data_holds = lab::data_holds(g.entry.params);
  // A warn row is a warning: it never counts as a failed check.
  for (const auto& c : a.report.checks) {
    out.check_names.push_back(c.name);
    if (c.verdict == report::Verdict::Fail) a.verdict.failed.push_back(c.name);
    else if (c.verdict == report::Verdict::Warn) a.verdict.warned.push_back(c.name);
  }
  if (a.report.checks.empty()) return std::unexpected(JournalError::invalid("a verdict needs at least one check"));
  a.trials = g.trials;
  a.rows = g.rows.size();
  a.skipped = g.skipped;
  a.refusals = g.refusals;
  return out;
}

// A verdict that is not "not robust" fails no row: a row that failed outside
// the grade's code is a warning beside it, in the report and the lists alike.
void warn_instead(report::ValidationReport& shown, std::vector<std::string>& failed, std::vector<std::string>& warned) {
  // With no failed row there is nothing to soften, and warned is already right. Otherwise warned
  // is rebuilt from the rows: one Warn and one Fail row end as two warnings and no failure.
  // Integrity, tripwire and look-ahead failures never get here, because they force code 2.
  if (failed.empty()) return;
  warned.clear();
  for (auto& c : shown.checks) {
    if (c.verdict == report::Verdict::Fail) c.verdict = report::Verdict::Warn;
    if (c.verdict == report::Verdict::Warn) warned.push_back(c.name);
  }
  failed.clear();
}

graded::Grade graded_of(int code) {
  return code == 0 ? graded::Grade::Robust : code == 1 ? graded::Grade::NotProvenYet : graded::Grade::NotRobust;
}

}  // namespace

// Computes first, then takes the lock, checks that the computation still fits the journal, settles
// the verdict and commits it. Errors return at once; only a changed journal leads to another
// attempt.
std::expected<lab::LabValidation, JournalError> Journal::lab_validate_side(
    const std::string& run_id, const lab::LabExtras& extras,
    const std::optional<std::filesystem::path>& side_folder) const {
  if (!chain::is_id(run_id)) return std::unexpected(JournalError::invalid("not a run id: " + json::debug_quote(run_id)));
  // Two attempts in all. If the journal has also changed by the end of the second, the caller gets
  // a busy error and no verdict is written.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto computed = compute(*this, run_id, extras);
    if (!computed) return std::unexpected(computed.error());
    lab::LabValidation& a = computed->answer;
    const lab::Gathered& g = computed->gathered;
    std::vector<std::string> failed = std::move(a.verdict.failed);
    std::vector<std::string> warned = std::move(a.verdict.warned);
    // Counted before any name is added that has no row in the report; extra is passed to
    // mark_failed() for those and added to the stored total.
    std::uint64_t checks = a.report.checks.size();
    std::uint64_t extra = 0;

    auto held = held_full_scan();
    if (!held) return std::unexpected(held.error());
    const chain::Scan& scan = held->scan;
    const chain::ScannedRun* run = scan.find_run(run_id);
    if (run == nullptr) return std::unexpected(JournalError::not_found(run_id));
    const std::uint64_t counted = scan.counted_trials();
    // A tripwire or look-ahead record that came in meanwhile is graded too.
    if (scan.trials_counted() != g.trials || run->ret != g.returns_hash ||
        lab::refusals_for(scan, run->entry) != g.refusals || lab::look_aheads_for(scan, run->entry) != g.look_aheads)
      continue;  // the lock goes with held

    // The run matches its own hash and file, so its own returns file is examined along with those
    // of its siblings.
    std::vector<const chain::ScannedRun*> siblings;
    for (const auto& other : scan.runs)
      if (other.entry.structure_hash == run->entry.structure_hash && other.entry.file == run->entry.file)
        siblings.push_back(&other);
    const bool returns_changed = !returns_problems(siblings).empty();
    if (returns_changed) graded::mark_failed(computed->check_names, failed, extra, check_name(CheckId::returns_files));

    // A broken journal, a strategy the sandbox refused and one a look-ahead check caught are not robust whatever
    // the numbers say.
    bool integrity_failed = false;
    // Despite its name, the flag also covers tripwire and look-ahead rows. These rows exist only
    // when something went wrong, so each one that is found forces base 2.
    for (const auto& c : a.report.checks)
      if ((c.name == check_name(CheckId::journal_integrity) || c.name == check_name(CheckId::sandbox_tripwire) ||
           lab::is_look_ahead_row(c.name)) &&
          c.verdict != report::Verdict::Pass)
        integrity_failed = true;
    // The cast relies on grade::Label being numbered like the verdict codes: 0 robust, 1 not
    // proven yet, 2 not robust.
    const int base = returns_changed || integrity_failed ? 2 : static_cast<int>(a.grade.grade);
    lab::VerdictCode code =
        lab::verdict_code(base, extras.sandbox_standing, lab::data_holds(run->entry.params), a.search.short_of());
    // Code 2 adds the names of the grade's own failures; any lower code must not list failures at
    // all, so they become warnings.
    if (code.code == 2) {
      for (const auto& name : lab::not_robust_failures(a.grade, a.report))
        graded::mark_failed(computed->check_names, failed, extra, name);
    } else {
      warn_instead(a.report, failed, warned);
    }
    // A row the verdict fails is no longer among the warnings.
    std::erase_if(warned, [&](const std::string& name) {
      return std::find(failed.begin(), failed.end(), name) != failed.end();
    });

    chain::StoredVerdict stored;
    graded::Graded grade_line{graded_of(code.code), std::nullopt};
    // A NaN, infinite or negative bar is left out of the stored line.
    if (std::isfinite(a.grade.bar_z) && a.grade.bar_z >= 0) grade_line.bar = a.grade.bar_z;
    stored.graded = grade_line;
    stored.run_id = run_id;
    // Copied, not moved, because the gates below still read failed.
    stored.failed = failed;
    stored.warned = std::move(warned);
    stored.unmet = std::move(code.unmet);
    stored.checks = checks + extra;
    stored.trials = a.grade.k;
    stored.covered = true;

    chain::VerdictLog log;
    if (auto found = scan.verdict_logs.find(run_id); found != scan.verdict_logs.end()) log = found->second;
    // Pushed before the view is made, so the answer already counts this validation: the first one
    // reports one time validated.
    log.push(stored);
    a.verdict = scan.flag_imported(stored.view(log.lines, g.trials, scan.account_trials));

    auto built = scan.build_line(chain::verdict_members(stored, journal::wall_clock_seconds()), {});
    if (!built) return std::unexpected(built.error());
    // Commits against the scan the checks above were made on, with the lock still held, so no
    // other writer can slip in between check and write.
    if (auto done = commit(scan, built->first, built->second, counted, scan.run_count); !done)
      return std::unexpected(done.error().error);
    // Comes after the commit, so a verdict that failed to be written leaves no side line. The hash
    // of the committed line is passed along to tie the two together.
    if (side_folder)
      write_side(SideRequest{a.report.numbers.dsr, side_folder, a.luck}, run_id, built->first,
                 chain::sha(built->second), a.grade.k);
    // The gates need only data already in memory, so the lock is released before they are worked
    // out.
    held->held.reset();

    a.gates = report::gates_with(a.report, report::GateContext{failed, a.trials, g.search.size()}, a.not_run);
    // a and g refer into computed, so this move has to be the last use of either.
    return std::move(*computed).answer;
  }
  return std::unexpected(JournalError::busy("the journal kept changing while validating"));
}

}  // namespace qv
