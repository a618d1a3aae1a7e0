// Test support: seeded return series with fat tails and a little drift, the
// shape of the daily returns the statistics grade.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace qv::testing {

inline std::vector<double> returns_series(std::size_t n, std::uint64_t seed, double drift = 0.0005) {
  std::mt19937_64 rng(seed);
  std::student_t_distribution<double> t(4.0);
  std::vector<double> out(n);
  for (auto& v : out) v = drift + 0.01 * t(rng);
  return out;
}

// T rows of N trials: a shared market part and a trial's own part.
inline std::vector<std::vector<double>> trial_rows(std::size_t t, std::size_t n, std::uint64_t seed,
                                                   double drift = 0.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 0.01);
  std::vector<std::vector<double>> rows(t, std::vector<double>(n));
  for (auto& row : rows) {
    const double common = z(rng);
    for (std::size_t j = 0; j < n; ++j) row[j] = drift * static_cast<double>(j % 3) + 0.5 * common + z(rng);
  }
  return rows;
}

}  // namespace qv::testing
