// The lab grade: does the run's Sharpe ratio clear the bar that luck alone
// would reach after the tries behind it, with an out-of-sample check on the
// trials? Never fails: failing parts become neutral numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv-validate/hedge.h"
#include "qv-validate/luck.h"

namespace qv::grade {

struct GradeInputs {
  std::span<const double> returns = {};
  std::vector<std::vector<double>> trial_returns = {};
  std::vector<std::vector<double>> own_trials = {};
  std::uint64_t other_trials = 0;
  std::optional<std::vector<double>> benchmark = {};
  std::uint64_t n_trials = 1;  // 0 reads as 1
  std::uint64_t n_partitions = 16;
  std::uint64_t trial_floor = 0;  // 0 or 1: no floor
};

struct GradeOptions {
  bool variance_floor = true;
  bool hac = true;
  bool distinct = true;
  bool hedge = true;
  bool own_trials_bar = true;
};

enum class Label : std::uint8_t { Robust = 0, NotProvenYet = 1, NotRobust = 2 };
const char* label_name(Label label);

struct Grade {
  std::optional<double> prob_oos_loss;
  luck::LuckBar luck;
  Basis basis;
  double dsr_f;
  std::uint64_t k;
  double sharpe;
  double luck_ceiling;
  double bar_z;
  double e_own;
  double sr_variance;
  double hac_factor;
  std::uint64_t distinct_columns;
  Label grade;
};

struct Gated {
  std::vector<double> returns;
  Basis basis;
};
// The returns hedged against the benchmark when a usable slope exists.
Gated gate_returns(std::span<const double> returns, const std::optional<std::vector<double>>& benchmark);

// Robust needs the overfitting test: dsr_f >= 0.95 with a loss share below
// 0.5; NotProvenYet from 0.795.
Label label_for(double dsr_f, std::optional<double> prob_oos_loss);

Grade grade_with(const GradeInputs& inputs, const GradeOptions& options);

}  // namespace qv::grade
