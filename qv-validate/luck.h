// The luck bar of the lab grade: the Sharpe ratio that luck alone would reach
// after the tries behind a result, from the trial count, the user's trial
// floor or a Monte Carlo of the run's own correlated trials.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv::luck {

enum class Source : std::uint8_t { OwnTrials = 0, TrialCount = 1, TrialFloor = 2 };

struct LuckBar {
  Source source;
  std::uint64_t floor_trials;
  double luck_ceiling;  // per-period Sharpe ratio
  double bar_z;         // luck_ceiling * sqrt(n - 1)
};

LuckBar trial_count_bar(std::uint64_t n_trials, std::uint64_t n_obs, std::uint64_t trial_floor, double variance);
LuckBar luck_bar(std::uint64_t n_trials, std::uint64_t n_obs, std::uint64_t trial_floor, double variance,
                 double e_own);
// Expected maximum z-score of the own trials (as correlated as their returns)
// and `others` further independent trials; 500 seeded rounds.
double e_own(const std::vector<std::vector<double>>& series, std::uint64_t others);

}  // namespace qv::luck
