// A lab check that ran (its row) or the sentence saying why it did not, and
// the inputs the cohort and benchmark checks read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv-json/value.h"
#include "qv-validate/metrics.h"
#include "qv-validate/report.h"

namespace qv::outcome {

struct NotRun {
  std::string reason;
  std::string check;
  bool operator==(const NotRun&) const = default;
};

using Outcome = std::variant<report::Check, NotRun>;

// Borrowed: the caller keeps every list alive across the call.
struct LabInputs {
  std::span<const double> returns;
  double periods_per_year = 252;
  std::uint64_t seed = 0;
  const metrics::Rows* cohort = nullptr;  // T rows of N returns, one column per parameter set
  std::span<const json::Object> param_sets;
  std::uint64_t run_column = 0;
  std::optional<std::span<const double>> benchmark;
  // T rows of one column per distinct returns series of every trial on the
  // run's data: the whole search, which walk-forward and purged CV judge.
  const metrics::Rows* search = nullptr;
  std::uint64_t search_column = 0;  // the run's series in it
};

}  // namespace qv::outcome
