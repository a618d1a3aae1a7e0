// The parameter sensitivity grid: every point of a full grid is run through
// the caller's callback and scored; stability is the share of the best
// point's immediate neighbours (diagonals included) that score within 20%.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qv-json/value.h"
#include "qv-validate/error.h"

namespace qv::sensitivity {

using Grid = std::vector<std::pair<std::string, std::vector<json::Value>>>;
// One parameter set in, its per-period returns out.
using RunFn = std::function<ValidateResult<std::vector<double>>(const json::Object&)>;

struct SensitivityRow {
  json::Object params;
  double sharpe;  // annualised
  double cagr;
  double max_drawdown;
};

struct SensitivityResult {
  std::vector<SensitivityRow> rows;  // in point order, the last entry varying fastest
  json::Object best_params;
  double best_sharpe;
  double stability;  // NaN when the best point has no neighbours
  std::uint64_t neighbours;
  double tolerance;
};

ValidateResult<SensitivityResult> parameter_sensitivity(const Grid& grid, const RunFn& run, double periods_per_year);

}  // namespace qv::sensitivity
