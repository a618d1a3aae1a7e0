#include "qv-validate/benchmark.h"

#include <algorithm>
#include <cmath>

#include "qv-replies/check_rows.h"
#include "qv-validate/bootstrap.h"
#include "qv-validate/multiple_testing.h"
#include "qv-validate/stats.h"

namespace qv::benchmark {
namespace {

constexpr std::string_view kName = replies::check_name(replies::CheckId::beats_benchmark);
constexpr const char* kMix = "the equal-weight mix of the symbols in the data file, rebalanced daily, with no costs";
constexpr std::size_t kMinPeriods = 252;
constexpr std::uint64_t kDraws = 1000;

bool finite(std::span<const double> xs) {
  return std::all_of(xs.begin(), xs.end(), [](double v) { return std::isfinite(v); });
}

bool flat(std::span<const double> b) {
  if (stats::all_equal(b)) return true;
  const double m = stats::mean(b);
  const double v = stats::sum_sq_dev(b, m) / static_cast<double>(b.size() - 1);
  if (v < 0 || std::isnan(v)) return true;
  return std::sqrt(v) <= std::fabs(m) * 1e-12;
}

std::optional<double> first_p_value(const metrics::Rows& excess, std::uint64_t seed) {
  auto gen = bootstrap::RowGen::stationary(excess.size(), seed);
  if (!gen) return std::nullopt;
  auto p = multiple_testing::romano_wolf_rows(excess, bootstrap::Generated{*gen, kDraws});
  if (!p) return std::nullopt;
  return p->empty() ? std::nan("") : p->front();
}

}  // namespace

outcome::NotRun not_run(std::string reason) { return {std::move(reason), std::string(kName)}; }

outcome::Outcome run(std::span<const double> r, std::optional<std::span<const double>> benchmark,
                     std::uint64_t seed) {
  const std::string mix = kMix;
  if (!benchmark) return not_run("Needs a benchmark (" + mix + "). None was available for this run.");
  const auto b = *benchmark;
  if (b.size() != r.size()) {
    return not_run("The benchmark (" + mix + ") does not have the same number of periods as the run.");
  }
  const std::size_t n = r.size();
  if (n < kMinPeriods) {
    return not_run("Too few periods to compare against the benchmark: needs at least " + std::to_string(kMinPeriods) +
                   ", this run has " + std::to_string(n) + ".");
  }
  if (!finite(r) || !finite(b)) return not_run("The run or the benchmark has a missing or non-finite value.");
  if (flat(b)) return not_run("The benchmark (" + mix + ") never moves, so it is not a fair comparison.");
  metrics::Rows excess(n, std::vector<double>(1));
  std::vector<double> d(n);
  for (std::size_t t = 0; t < n; ++t) excess[t][0] = d[t] = r[t] - b[t];
  const double mean = stats::mean(d);
  if (mean > 0) {
    const double sd = stats::std(d);
    if (stats::all_equal(d) || std::isnan(sd) || sd <= mean * 1e-12) {
      return not_run("The run beats the benchmark by exactly the same amount every period, so there is no spread to test.");
    }
  }
  const auto p = first_p_value(excess, seed);
  if (!p || !std::isfinite(*p)) return not_run("Could not compare this run with the benchmark.");
  const report::Verdict verdict =
      *p <= 0.04 ? report::Verdict::Pass : *p >= 0.2 ? report::Verdict::Fail : report::Verdict::Warn;
  const std::string tested = "p = " + stats::py_fixed(*p, 3) + " that the edge over the benchmark is zero or negative.";
  // Without an edge there is nothing for luck to explain: say so plainly.
  const std::string said = mean > 0 ? tested
                                    : std::string("The run did not beat the benchmark: on average it earned ") +
                                          (mean < 0 ? "less than" : "the same as") + " the benchmark (" +
                                          tested.substr(0, tested.size() - 1) + ").";
  return report::Check{std::string(kName), verdict, said + " The benchmark is " + mix + ".", *p};
}

}  // namespace qv::benchmark
