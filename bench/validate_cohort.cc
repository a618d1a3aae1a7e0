// Grades one run of a cohort as validate.report does: the lab grade (its
// luck bar from a Monte Carlo of the 200 sibling trials, the serial
// correction and the overfitting test), then the report: the probabilistic
// and deflated Sharpe, 1000 stationary-bootstrap histories, the overfitting test
// over every trial, Romano-Wolf against the benchmark and White's check over
// the cohort; then the four cohort and benchmark checks (walk-forward, purged
// cross-validation, parameter stability on a 10 x 20 grid, beats benchmark).
// Prints the best time of REPEAT runs of each and the figures as JSON,
// and writes the bootstrap rows it used so that another implementation can
// replay them. Usage: validate-cohort DATA T N RUN SEED REPEAT ROWS_OUT
// (DATA: T x N float64 trial returns, row-major, then T benchmark returns)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "qv-validate/bootstrap.h"
#include "qv-validate/grade.h"
#include "qv-validate/lab_checks.h"
#include "qv-validate/report.h"

int main(int argc, char** argv) {
  using namespace qv;
  if (argc != 8) {
    std::fprintf(stderr, "usage: validate-cohort DATA T N RUN SEED REPEAT ROWS_OUT\n");
    return 2;
  }
  const std::size_t t = std::strtoull(argv[2], nullptr, 10), n = std::strtoull(argv[3], nullptr, 10);
  const std::size_t run = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t seed = std::strtoull(argv[5], nullptr, 10);
  const int repeat = std::atoi(argv[6]);
  std::vector<double> flat(t * n + t);
  std::ifstream(argv[1], std::ios::binary).read(reinterpret_cast<char*>(flat.data()), flat.size() * sizeof(double));
  metrics::Rows trials(t, std::vector<double>(n));
  std::vector<double> returns(t), benchmark(flat.end() - t, flat.end());
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t j = 0; j < n; ++j) trials[i][j] = flat[i * n + j];
    returns[i] = trials[i][run];
  }

  constexpr std::uint64_t kBoot = 1000;
  {
    auto gen = *bootstrap::RowGen::stationary(t, seed);
    std::ofstream out(argv[7], std::ios::binary);
    std::vector<std::size_t> row;
    for (std::uint64_t b = 0; b < kBoot; ++b) {
      gen.next_row(row);
      for (std::size_t i : row) {
        const auto v = static_cast<std::uint32_t>(i);
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
  }

  // The grade takes the trials as one series each, as the journal gathers them.
  std::vector<std::vector<double>> series(n, std::vector<double>(t));
  for (std::size_t i = 0; i < t; ++i)
    for (std::size_t j = 0; j < n; ++j) series[j][i] = trials[i][j];
  double grade_best = 1e300;
  grade::Grade graded{};
  for (int k = 0; k < repeat; ++k) {
    grade::GradeInputs in;
    in.returns = returns;
    in.trial_returns = series;
    in.own_trials = series;
    in.n_trials = n;
    in.n_partitions = 16;
    const auto start = std::chrono::steady_clock::now();
    graded = grade::grade_with(in, grade::GradeOptions{});
    grade_best = std::min(grade_best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }

  double best = 1e300;
  ValidateResult<report::ValidationReport> rep = error::invalid("not run");
  for (int k = 0; k < repeat; ++k) {
    report::ReportOptions opt;
    opt.n_trials = n;
    opt.resampling = std::optional<std::uint64_t>(seed);
    opt.trial_returns = trials;
    opt.periods_per_year = 252;
    opt.benchmark = benchmark;
    opt.n_boot = kBoot;
    opt.n_partitions = 16;
    const auto start = std::chrono::steady_clock::now();
    rep = report::validation_report(returns, std::move(opt));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!rep) {
    std::fprintf(stderr, "validate-cohort: %s\n", rep.error().message.c_str());
    return 1;
  }

  // Set j sits at (fast, slow) = (j / 20, j % 20) on the grid.
  std::vector<json::Object> sets(n);
  for (std::size_t j = 0; j < n; ++j) {
    sets[j].push_back("fast", static_cast<long>(j / 20));
    sets[j].push_back("slow", static_cast<long>(j % 20));
  }
  const outcome::LabInputs inputs{returns, 252, seed, &trials, sets, run, std::span<const double>(benchmark),
                                  &trials, run};
  double checks_best = 1e300;
  std::vector<outcome::Outcome> checks;
  for (int k = 0; k < repeat; ++k) {
    const auto start = std::chrono::steady_clock::now();
    checks = outcome::run_lab_checks(inputs);
    checks_best = std::min(checks_best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  double value[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* row = std::get_if<report::Check>(&checks[i]);
    value[i] = row && row->value ? *row->value : std::nan("");
  }

  const auto& num = rep->numbers;
  std::printf(
      "{\"seconds\": %.17g, \"psr\": %.17g, \"dsr\": %.17g, \"mc_sharpe_ci\": [%.17g, %.17g], "
      "\"mc_max_drawdown_ci\": [%.17g, %.17g], \"pbo\": %.17g, \"pbo_prob_oos_loss\": %.17g, "
      "\"benchmark_pvalue\": %.17g, \"reality_check_pvalue\": %.17g, \"checks_seconds\": %.17g, "
      "\"walk_forward_ratio\": %.17g, \"cpcv_fraction\": %.17g, \"stability\": %.17g, "
      "\"beats_benchmark_p\": %.17g, \"grade_seconds\": %.17g, \"e_own\": %.17g, \"sr_variance\": %.17g, "
      "\"luck_ceiling\": %.17g, \"hac_factor\": %.17g, \"dsr_f\": %.17g, \"grade_prob_oos_loss\": %.17g}\n",
      best, num.psr, *num.dsr, num.mc_sharpe_ci.first, num.mc_sharpe_ci.second, num.mc_max_drawdown_ci.first,
      num.mc_max_drawdown_ci.second, *num.pbo, *num.pbo_prob_oos_loss, *num.benchmark_pvalue,
      *num.reality_check_pvalue, checks_best, value[0], value[1], value[2], value[3], grade_best, graded.e_own,
      graded.sr_variance, graded.luck_ceiling, graded.hac_factor, graded.dsr_f, graded.prob_oos_loss.value_or(std::nan("")));
  return 0;
}
