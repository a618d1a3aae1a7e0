/*
 * Judges a parameter search from a matrix of returns with one row per period and one column per
 * setting. run tests the matrix in a fixed order and answers NotRun with a reason at the first
 * condition that fails. Then splits lays out the windows, walk picks and measures one setting in
 * each, and score turns the averages into a verdict and its text. walk does not check the shape of
 * the rows itself; it relies on run having done so.
 */
#include "qv-validate/walkforward_check.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "qv-replies/check_rows.h"
#include "qv-validate/stats.h"

namespace qv::walkforward_check {
namespace {

constexpr std::string_view kName = replies::check_name(replies::CheckId::walk_forward);
// Tied to the next constant through splits: 120 / 10 gives test windows of 12 periods. Change them
// together, as the refusal message quotes both.
constexpr std::uint64_t kMinPeriods = 120;
constexpr std::uint64_t kMinTestPeriods = 12;
constexpr std::uint64_t kMaxValues = 50'000'000;
constexpr const char* kTooFewWindows = "Too few periods to make 2 walk-forward windows.";
constexpr const char* kNeedsSettings = "Walk-forward needs at least 2 parameter settings of the same strategy.";

outcome::Outcome not_run(std::string reason) { return outcome::NotRun{std::move(reason), std::string(kName)}; }

// Resizes out to fit, which lets walk reuse one buffer for training and test returns.
void gather(const metrics::Rows& rows, std::size_t column, const std::vector<std::size_t>& at,
            std::vector<double>& out) {
  out.resize(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) out[i] = rows[at[i]][column];
}

std::string fixed2(double x) { return stats::py_fixed(x, 2); }

outcome::Outcome score(const WalkForwardResult& walked, std::uint64_t n_settings, std::uint64_t s,
                       double periods_per_year) {
  const double is = stats::mean(walked.train_sharpe);
  const double oos = stats::mean(walked.test_sharpe);
  // One Sharpe over all test returns joined together, not an average of the windows' Sharpes.
  const auto stitched = metrics::sharpe_per_period(walked.stitched);
  // An error becomes NaN, so the finite check below handles it with the averages.
  const double sharpe = stitched ? *stitched : std::nan("");
  if (!std::isfinite(sharpe) || !std::isfinite(oos) || !std::isfinite(is)) {
    return not_run("Could not score the walk-forward test windows of this cohort.");
  }
  const double ratio = is > 0 ? oos / is : std::nan("");
  const bool annual = std::isfinite(periods_per_year) && periods_per_year > 0;
  // Scales only the Sharpes shown in the text; verdicts use per-period values. At 252 periods a
  // year k is about 15.87, so 0.05 per period is shown as 0.79.
  const double k = annual ? std::sqrt(periods_per_year) : 1.0;
  const std::string label = annual ? "annualised" : "per period";
  // The 5 * s and the gap of 1 repeat the layout chosen in splits and must change with it.
  const std::string summary = "Walk-forward over " + std::to_string(walked.chosen.size()) +
                              " windows: each one picked the best of " + std::to_string(n_settings) +
                              " parameter settings on " + std::to_string(5 * s) +
                              " training periods, then scored it on the next " + std::to_string(s) +
                              " periods after a gap of 1.";
  const std::string note =
      "This tests the whole parameter search, not only this run, so every run in this cohort gets the same result.";
  // Without a positive training Sharpe the ratio has no meaning, so the check carries no value.
  if (is <= 0) {
    return report::Check{std::string(kName), report::Verdict::Fail,
                         summary + " The best setting of each window had an average Sharpe of " + fixed2(k * is) +
                             " (" + label + ") in training, so the search found no edge to carry forward. " + note,
                         std::nullopt};
  }
  const std::string ratio_line = "Average Sharpe (" + label + "): " + fixed2(k * is) + " in training, " +
                                 fixed2(k * oos) + " on the test windows, a ratio of " + fixed2(ratio) +
                                 " (pass at 0.5 or more).";
  // Comes before the ratio bands, so a search whose joined test returns lose money fails even with
  // a good ratio.
  if (sharpe <= 0) {
    return report::Check{std::string(kName), report::Verdict::Fail,
                         summary + " " + ratio_line +
                             " Stitched together, the test windows do not make money (Sharpe " + fixed2(k * sharpe) +
                             "). " + note,
                         ratio};
  }
  // For 48 stitched periods and a Sharpe of 0.2, t is about 1.39: under 1.645, so a ratio of 0.5
  // or more still only warns.
  const double t = std::sqrt(static_cast<double>(walked.stitched.size())) * sharpe;
  report::Verdict verdict = report::Verdict::Warn;
  if (std::isnan(ratio) || ratio < 0.25) {
    verdict = report::Verdict::Fail;
  } else if (ratio >= 0.5 && t >= 1.645) {
    verdict = report::Verdict::Pass;
  }
  std::string luck;
  // Added only when t alone holds back a pass; a warning for a ratio from 0.25 up to 0.5 goes
  // without it.
  if (ratio >= 0.5 && t < 1.645) {
    luck = " The test windows are too few or too noisy to rule out luck (t = " + fixed2(t) +
           ", a pass needs 1.645 or more).";
  }
  return report::Check{std::string(kName), verdict, summary + " " + ratio_line + luck + " " + note, ratio};
}

}  // namespace

std::vector<walkforward::Window> splits(std::uint64_t n) {
  // For n = 120, s is 12 and the windows end at 73, 85, 97 and 109; a fifth would end at 121.
  // Below 10 periods s is 0, which walk_forward_splits refuses, and the refusal becomes an empty
  // list.
  const std::uint64_t s = n / 10;
  auto windows = walkforward::walk_forward_splits(n, 5 * s, s, false, true, s, 1);
  return windows ? std::move(*windows) : std::vector<walkforward::Window>{};
}

ValidateResult<WalkForwardResult> walk(const metrics::Rows& rows, const std::vector<walkforward::Window>& windows) {
  WalkForwardResult out;
  std::vector<double> buffer;
  for (const auto& window : windows) {
    // The choice sees training periods only; using test periods here would make the test score
    // meaningless.
    const auto best = metrics::first_best(metrics::sharpe_of_rows(rows, window.train));
    if (!best) return error::invalid("no setting has a finite training Sharpe");
    gather(rows, *best, window.train, buffer);
    auto train = metrics::sharpe_per_period(buffer);
    if (!train) return std::unexpected(train.error());
    gather(rows, *best, window.test, buffer);
    auto test = metrics::sharpe_per_period(buffer);
    if (!test) return std::unexpected(test.error());
    out.chosen.push_back(*best);
    out.train_sharpe.push_back(*train);
    out.test_sharpe.push_back(*test);
    out.periods.insert(out.periods.end(), window.test.begin(), window.test.end());
    // The buffer now holds the test returns, having been refilled after the training Sharpe was
    // taken.
    out.stitched.insert(out.stitched.end(), buffer.begin(), buffer.end());
  }
  return out;
}

outcome::Outcome run(const outcome::LabInputs& inputs) {
  if (!inputs.search)
    return not_run("Walk-forward needs at least 2 parameter settings of the same strategy. This run has no cohort.");
  const metrics::Rows& rows = *inputs.search;
  const std::uint64_t t = rows.size();
  if (t == 0) return not_run(kNeedsSettings);
  const std::uint64_t n = rows.front().size();
  std::uint64_t values;
  // Uses the first row's length alone, so an oversized cohort is refused before its values are
  // scanned.
  if (__builtin_mul_overflow(t, n, &values) || values > kMaxValues) {
    return not_run("The cohort is too large to test (" + std::to_string(t) + " periods x " + std::to_string(n) +
                   " settings; the limit is " + std::to_string(kMaxValues) + " values).");
  }
  if (n < 2) return not_run(kNeedsSettings);
  if (t < kMinPeriods) {
    return not_run("Too few periods for walk-forward: each test window needs at least " +
                   std::to_string(kMinTestPeriods) + " periods, so at least " + std::to_string(kMinPeriods) +
                   " in all (this cohort has " + std::to_string(t) + ").");
  }
  // Equal lengths must be settled before walk indexes each row by column.
  for (const auto& row : rows) {
    if (row.size() != n) return not_run("The cohort's return rows are not all the same length.");
  }
  for (const auto& row : rows) {
    if (!std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); })) {
      return not_run("The cohort has a missing or non-finite return.");
    }
  }
  // If all rows equal the first, each column is constant; one varying setting is enough to go on.
  if (std::all_of(rows.begin(), rows.end(), [&](const auto& row) { return row == rows.front(); })) {
    return not_run("Every setting in the cohort has a constant return, so there is nothing to test.");
  }
  const auto windows = splits(t);
  if (windows.size() < 2) return not_run(kTooFewWindows);
  // The column serves only for this membership test and does not affect the score.
  if (inputs.search_column >= n) return not_run("The cohort does not contain this run, so it cannot be judged.");
  auto walked = walk(rows, windows);
  if (!walked) return not_run("Could not run walk-forward on this cohort.");
  if (walked->chosen.size() < 2) return not_run(kTooFewWindows);
  // t / 10 must stay the same s that splits computes.
  return score(*walked, n, t / 10, inputs.periods_per_year);
}

}  // namespace qv::walkforward_check
