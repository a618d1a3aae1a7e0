#include "qv-validate/luck.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "qv-validate/normal.h"
#include "qv-validate/sharpe.h"
#include "qv-validate/splitmix.h"
#include "qv-validate/stats.h"

namespace qv::luck {
namespace {

constexpr int kRounds = 500;
constexpr double kInf = std::numeric_limits<double>::infinity();

double max_ignoring_nan(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return b > a ? b : a;
}

double scaled_max(std::uint64_t n, double scale) { return scale * sharpe::expected_max_sharpe(n, 1, 0).value_or(0.0); }

// Demeaned and scaled to unit length; empty when the norm is 0 or not finite.
std::vector<double> unit_vector(std::span<const double> x) {
  const double m = stats::mean(x);
  std::vector<double> u(x.size());
  double ss = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    u[i] = x[i] - m;
    ss += u[i] * u[i];
  }
  const double norm = std::sqrt(ss);
  if (norm == 0 || !std::isfinite(norm)) return {};
  for (double& v : u) v /= norm;
  return u;
}

}  // namespace

LuckBar trial_count_bar(std::uint64_t n_trials, std::uint64_t n_obs, std::uint64_t trial_floor, double variance) {
  const double f = sharpe::expected_max_sharpe(std::max<std::uint64_t>(n_trials, 1), variance, 0).value_or(kInf);
  if (n_obs < 2) return {Source::TrialCount, trial_floor, f, 0};
  const double root = std::sqrt(static_cast<double>(n_obs) - 1);
  if (trial_floor < 2) return {Source::TrialCount, trial_floor, f, root * f};
  const double v = scaled_max(trial_floor, 0.75);
  const double m = v / root;
  if (m > f) return {Source::TrialFloor, trial_floor, m, v};
  return {Source::TrialCount, trial_floor, f, root * f};
}

LuckBar luck_bar(std::uint64_t n_trials, std::uint64_t n_obs, std::uint64_t trial_floor, double variance,
                 double e_own_value) {
  if (n_obs < 2) return {Source::OwnTrials, trial_floor, 0, 0};
  const double dof = static_cast<double>(n_obs) - 1;
  const double o = e_own_value * std::sqrt(variance * dof);
  const double r = scaled_max(std::max<std::uint64_t>(n_trials, 1), 0.85);
  const double v = scaled_max(std::max<std::uint64_t>(trial_floor, 1), 0.75);
  double a = o;
  Source source = Source::OwnTrials;
  if (r > o) {
    a = r;
    source = Source::TrialCount;
  }
  if (v > max_ignoring_nan(o, r)) {
    a = v;
    source = Source::TrialFloor;
  }
  double ceiling = a / std::sqrt(dof);
  if (!std::isfinite(ceiling)) ceiling = kInf;
  return {source, trial_floor, ceiling, a};
}

double e_own(const std::vector<std::vector<double>>& series, std::uint64_t others) {
  std::vector<std::vector<double>> units;
  std::size_t length = 0;
  for (const auto& s : series) {
    if (s.empty()) continue;
    auto u = unit_vector(s);
    if (u.empty()) continue;
    if (units.empty()) length = u.size();
    if (u.size() == length) units.push_back(std::move(u));
  }
  if (units.size() + others < 2) return 0;

  SplitMix64 normals(12345), uniforms(54321);
  std::vector<double> z(length);
  double total = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (double& v : z) {
      const double u1 = normals.open_uniform();
      const double u2 = normals.open_uniform();
      v = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }
    double best = -kInf;
    for (const auto& u : units) {
      double dot = 0;
      for (std::size_t i = 0; i < length; ++i) dot += u[i] * z[i];
      best = max_ignoring_nan(best, dot);
    }
    if (others > 0) {
      const double u = uniforms.open_uniform();
      best = max_ignoring_nan(best, normal::quantile(std::pow(u, 1.0 / static_cast<double>(others))));
    }
    total += best;
  }
  return total / kRounds;
}

}  // namespace qv::luck
