#include "qv-validate/luck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "qv-sys/parallel.h"
#include "qv-validate/last_answer.h"
#include "qv-validate/normal.h"
#include "qv-validate/sharpe.h"
#include "qv-validate/splitmix.h"
#include "qv-validate/stats.h"

namespace qv::luck {
namespace {

constexpr std::size_t kRounds = 500;
constexpr std::size_t kTaskRounds = 12;  // rounds of one task: their draws stay in cache
constexpr std::size_t kRoundBlock = 4;   // rounds and units whose dot products
constexpr std::size_t kUnitBlock = 6;    // are summed side by side in registers
static_assert(kTaskRounds % kRoundBlock == 0 && kUnitBlock % 2 == 0);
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

using Pair = double __attribute__((vector_size(16)));
using Dots = std::array<std::array<double, kUnitBlock>, kRoundBlock>;

// The dot products of kRoundBlock draws (z: round-major, `length` each) with
// one block of units (`block`: index-major, kUnitBlock each), every one
// summed from 0 in index order as a plain loop would.
Dots dot_block(const double* z, std::size_t length, const double* block) {
  Pair acc[kRoundBlock][kUnitBlock / 2] = {};
  for (std::size_t i = 0; i < length; ++i) {
    Pair u[kUnitBlock / 2];
    std::memcpy(u, block + i * kUnitBlock, sizeof u);
#pragma GCC unroll 4
    for (std::size_t r = 0; r < kRoundBlock; ++r) {
      const double v = z[r * length + i];
      const Pair zz = {v, v};
#pragma GCC unroll 3
      for (std::size_t p = 0; p < kUnitBlock / 2; ++p) acc[r][p] += zz * u[p];
    }
  }
  Dots out;
  for (std::size_t r = 0; r < kRoundBlock; ++r)
    for (std::size_t p = 0; p < kUnitBlock / 2; ++p) {
      out[r][2 * p] = acc[r][p][0];
      out[r][2 * p + 1] = acc[r][p][1];
    }
  return out;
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

namespace {

double e_own_drawn(const std::vector<std::vector<double>>& series, std::uint64_t others) {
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

  // The units in blocks of kUnitBlock side by side, index by index (zero
  // units pad the last block).
  const std::size_t unit_blocks = (units.size() + kUnitBlock - 1) / kUnitBlock;
  std::vector<double> packed(unit_blocks * length * kUnitBlock, 0.0);
  for (std::size_t j = 0; j < units.size(); ++j) {
    double* block = &packed[j / kUnitBlock * length * kUnitBlock];
    for (std::size_t i = 0; i < length; ++i) block[i * kUnitBlock + j % kUnitBlock] = units[j][i];
  }

  // Round r reads the normal stream from its (2 L r)-th output and the
  // uniform stream from its r-th, so rounds run apart on the workers. Every
  // dot product still sums in index order, each round's maximum takes the
  // units in their order and the maxima add up in round order: the result
  // does not depend on the number of threads.
  std::vector<double> best(kRounds);
  const std::size_t tasks = (kRounds + kTaskRounds - 1) / kTaskRounds;
  sys::parallel_for(tasks, sys::compute_workers(), [&](std::size_t task) {
    const std::size_t first = task * kTaskRounds;
    const std::size_t count = std::min(kTaskRounds, kRounds - first);
    std::vector<double> z(kTaskRounds * length, 0.0);
    for (std::size_t r = 0; r < count; ++r) {
      auto normals = SplitMix64::after(12345, 2 * length * (first + r));
      for (std::size_t i = 0; i < length; ++i) {
        const double u1 = normals.open_uniform();
        const double u2 = normals.open_uniform();
        z[r * length + i] = std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
      }
    }
    std::vector<double> round_best(kTaskRounds, -kInf);
    for (std::size_t b = 0; b < unit_blocks; ++b) {
      const double* block = &packed[b * length * kUnitBlock];
      const std::size_t in_block = std::min(kUnitBlock, units.size() - b * kUnitBlock);
      for (std::size_t r0 = 0; r0 < count; r0 += kRoundBlock) {
        Dots dots = dot_block(&z[r0 * length], length, block);
        for (std::size_t r = r0; r < std::min(r0 + kRoundBlock, count); ++r)
          for (std::size_t j = 0; j < in_block; ++j) round_best[r] = max_ignoring_nan(round_best[r], dots[r - r0][j]);
      }
    }
    for (std::size_t r = 0; r < count; ++r) {
      if (others > 0) {
        const double u = SplitMix64::after(54321, first + r).open_uniform();
        round_best[r] = max_ignoring_nan(round_best[r], normal::quantile(std::pow(u, 1.0 / static_cast<double>(others))));
      }
      best[first + r] = round_best[r];
    }
  });
  double total = 0;
  for (double b : best) total += b;
  return total / kRounds;
}

}  // namespace

double e_own(const std::vector<std::vector<double>>& series, std::uint64_t others) {
  // A validation grades its run twice (once to decide on the look-ahead
  // checks, once for the report), and every run of one search shares its trials.
  static memo::LastAnswer<double> last;
  const auto key = memo::inputs_digest(series, others);
  if (auto kept = last.find(key)) return *kept;
  const double value = e_own_drawn(series, others);
  last.keep(key, value);
  return value;
}

}  // namespace qv::luck
