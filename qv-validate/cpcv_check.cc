/*
 * Judges a whole parameter search by how often its in-sample winner also earns out of sample. run
 * hands the cohort to evaluate, which validates it, builds the purged splitter and asks
 * stitched_paths for the out-of-sample series. There, each split's winner is picked in parallel,
 * but results are collected in split order, because the splitter matches predictions to splits by
 * position. evaluate then turns the share of strong paths into a verdict. A refusal at any stage
 * travels up as a reason string and ends as NotRun, never as a failed check.
 */
#include "qv-validate/cpcv_check.h"

#include <algorithm>
#include <cmath>

#include "qv-replies/check_rows.h"
#include "qv-sys/parallel.h"
#include "qv-validate/stats.h"

namespace qv::cpcv_check {
namespace {

constexpr std::string_view kName = replies::check_name(replies::CheckId::purged_cv);
// Twelve groups with two held out give C(12,2) = 66 splits, and each group is tested in C(11,1) =
// 11 of them, hence 11 paths. At 240 periods a group has 20 rows.
constexpr std::uint64_t kGroups = 12;
constexpr std::uint64_t kTestGroups = 2;
constexpr std::uint64_t kMinPeriods = 240;
constexpr std::uint64_t kMaxValues = 50'000'000;

// An empty list counts as finite, so callers must check the length themselves.
bool finite(const std::vector<double>& xs) {
  return std::all_of(xs.begin(), xs.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::unexpected<std::string> not_run(std::string reason) { return std::unexpected(std::move(reason)); }

double median(std::span<const double> sorted) { return stats::median_of_sorted(sorted); }

// Rows are indexed without bounds or length checks: the caller must pass at least t rows of equal
// width, which evaluate has verified by then.
OrReason<std::vector<std::vector<double>>> stitched_paths(const metrics::Rows& rows, std::uint64_t t,
                                                          const cv::CombinatorialPurgedCv& splitter) {
  auto splits = splitter.split(t, std::nullopt);
  if (!splits) return not_run(splits.error().message);
  // Each split's best set on its training rows is worked out beside the
  // others of its batch (a batch a worker each, so that a long history holds
  // few splits at once); the first split in order that fails gives the reason.
  const std::size_t workers = sys::compute_workers();
  // Entry s of both lists belongs to split s. assemble_paths relies on that order.
  Selection selection;
  std::vector<cv::CpcvSplit> batch;
  std::vector<std::optional<std::size_t>> best;
  // With 8 workers the 66 splits go through as eight full batches and one of 2. When the split
  // count is a multiple of the worker count, the final batch is empty and the loops below do
  // nothing.
  for (bool more = true; more;) {
    batch.clear();
    while (batch.size() < workers)
      if (auto split = splits->next())
        batch.push_back(std::move(*split));
      else {
        more = false;
        break;
      }
    // Clears the winners of the previous batch. Each task writes only its own slot, so no lock is
    // needed, and a slot left empty means that no winner was found.
    best.assign(batch.size(), std::nullopt);
    sys::parallel_for(batch.size(), workers, [&](std::size_t k) {
      if (batch[k].train.size() >= 2 && !batch[k].test.empty())
        best[k] = metrics::first_best(metrics::sharpe_of_rows(rows, batch[k].train));
    });
    for (std::size_t k = 0; k < batch.size(); ++k) {
      const cv::CpcvSplit& split = batch[k];
      // The same size condition made the worker skip this split, so it has to be tested before the
      // empty winner; otherwise the wrong reason would be reported.
      if (split.train.size() < 2 || split.test.empty()) return not_run("a purged split left too few rows");
      if (!best[k]) return not_run("no parameter set had a finite Sharpe on a training set");
      selection.chosen.push_back(*best[k]);
      std::vector<double> prediction(split.test.size());
      // Values follow the order of split.test, group after group, which is how assemble_paths
      // finds each group's offset.
      for (std::size_t i = 0; i < prediction.size(); ++i) prediction[i] = rows[split.test[i]][*best[k]];
      selection.predictions.push_back(std::move(prediction));
    }
  }
  auto paths = splitter.assemble_paths(t, selection.predictions);
  if (!paths) return not_run(paths.error().message);
  // For 12 and 2 this is C(11,1) = 11.
  const auto expected = cv::binomial(splitter.n_groups() - 1, splitter.n_test_groups() - 1);
  if (!expected || paths->size() != *expected ||
      std::any_of(paths->begin(), paths->end(), [&](const auto& p) { return p.size() != t; })) {
    return not_run("the stitched paths have the wrong shape");
  }
  // Paths start out filled with NaN, so this also catches a cell that no split has written.
  for (const auto& path : *paths) {
    if (!finite(path)) return not_run("a stitched path has a cell that is not a finite number");
  }
  return std::move(*paths);
}

OrReason<Evaluation> evaluate(const metrics::Rows& rows, std::uint64_t t, double periods_per_year) {
  // The order of the checks matters: a cohort with no rows must be turned away here, before
  // rows.front() is read.
  if (t < kMinPeriods) {
    return not_run("needs at least " + std::to_string(kMinPeriods) + " periods of returns for 12 groups; the cohort has " +
                   std::to_string(t));
  }
  const std::uint64_t n = rows.front().size();
  if (n < 2) return not_run("needs 2 or more parameter sets");
  std::uint64_t values;
  // The product is tested for overflow as well as size, and before the scans below, so an
  // oversized cohort costs no pass over its values.
  if (__builtin_mul_overflow(t, n, &values) || values > kMaxValues) {
    return not_run("the cohort is too large to check (" + std::to_string(n) + " parameter sets x " + std::to_string(t) +
                   " periods)");
  }
  // Lengths are compared for the whole cohort before any value is looked at, so a ragged cohort is
  // reported as ragged even if it also holds a NaN.
  for (std::uint64_t i = 0; i < t; ++i) {
    if (rows[i].size() != n) return not_run("the cohort rows differ in length");
  }
  for (std::uint64_t i = 0; i < t; ++i) {
    if (!finite(rows[i])) return not_run("the cohort has a return that is not a finite number");
  }
  if (!std::isfinite(periods_per_year) || periods_per_year <= 0) {
    return not_run("periods per year is not a positive number");
  }
  // The embargo is 1% of the periods rounded up: 240 and 300 periods give 3, 301 gives 4.
  auto splitter = cv::CombinatorialPurgedCv::make(kGroups, kTestGroups, (t + 99) / 100);
  if (!splitter) return not_run(splitter.error().message);
  auto paths = stitched_paths(rows, t, *splitter);
  if (!paths) return std::unexpected(paths.error());
  std::vector<double> sharpe;
  for (const auto& path : *paths) {
    sharpe.push_back(metrics::sharpe_of_checked(path));
    if (!std::isfinite(sharpe.back())) return not_run("a stitched path has a Sharpe that is not a finite number");
  }
  const double root_t = std::sqrt(static_cast<double>(t));
  // The per-period ratio times the root of t is the t statistic of the mean. Over 240 periods a
  // path needs a Sharpe ratio above about 0.129 a period to count.
  const auto good =
      static_cast<std::size_t>(std::count_if(sharpe.begin(), sharpe.end(), [&](double s) { return root_t * s > 2; }));
  const double fraction = static_cast<double>(good) / static_cast<double>(sharpe.size());
  std::vector<double> annual;
  // Annual figures serve only the median in the reason text; the verdict does not depend on
  // periods_per_year.
  for (double s : sharpe) annual.push_back(s * std::sqrt(periods_per_year));
  stats::sort_total(annual);
  const std::string reason = std::to_string(good) + " of " + std::to_string(sharpe.size()) +
                             " out-of-sample paths have a Sharpe clearly above zero (median " +
                             stats::py_fixed(median(annual), 2) + " a year). The test judges the whole search of " +
                             std::to_string(n) + " parameter sets over " + std::to_string(splitter->n_splits()) +
                             " purged splits, not only this run.";
  // With 11 paths, 10 or more pass (10/11 = 0.909), 6 to 9 warn and 5 or fewer fail (5/11 =
  // 0.455).
  const report::Verdict verdict =
      fraction >= 0.9 ? report::Verdict::Pass : fraction <= 0.5 ? report::Verdict::Fail : report::Verdict::Warn;
  return Evaluation{reason, fraction, verdict};
}

outcome::Outcome run(const outcome::LabInputs& inputs) {
  // A null search means there is no cohort to judge; it has to be caught before the pointer is
  // read below.
  if (!inputs.search)
    return outcome::NotRun{"needs 2 or more parameter sets of this strategy with stored returns", std::string(kName)};
  auto result = evaluate(*inputs.search, inputs.search->size(), inputs.periods_per_year);
  if (!result) return outcome::NotRun{result.error(), std::string(kName)};
  return report::Check{std::string(kName), result->verdict, result->reason, result->fraction};
}

}  // namespace qv::cpcv_check
