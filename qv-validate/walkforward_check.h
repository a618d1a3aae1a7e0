// The "Walk-forward" lab check: in rolling windows of the search, the setting
// with the best training Sharpe is scored on the periods after a one-period
// gap; the search carries its edge forward when the test windows keep half
// of the training Sharpe and, stitched together, make money beyond luck.
// It judges the whole search, so every run of it gets the same answer.
#pragma once

#include <cstdint>
#include <vector>

#include "qv-validate/outcome.h"
#include "qv-validate/walkforward.h"

namespace qv::walkforward_check {

struct WalkForwardResult {
  std::vector<double> stitched;
  std::vector<std::size_t> periods;
  std::vector<double> train_sharpe;  // per period
  std::vector<double> test_sharpe;   // per period
  std::vector<std::size_t> chosen;
};

// The lab's windows for n periods: training 5s, test s, gap 1, step s with
// s = n / 10; empty when they cannot be made.
std::vector<walkforward::Window> splits(std::uint64_t n);

// Picks the best training setting per window (ties to the lower column).
// The rows must be rectangular and finite.
ValidateResult<WalkForwardResult> walk(const metrics::Rows& rows, const std::vector<walkforward::Window>& windows);

outcome::Outcome run(const outcome::LabInputs& inputs);

}  // namespace qv::walkforward_check
