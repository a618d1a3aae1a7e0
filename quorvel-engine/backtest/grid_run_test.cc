#include "quorvel-engine/backtest/grid_run.h"

#include <gtest/gtest.h>

#include <regex>

namespace qv::backtest {
namespace {

TEST(GridRun, SummaryLineByHoldAndRows) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::uint64_t rows;
    bool held;
    std::string reason;
  } cases[] = {{3, false, "not_held"}, {20, true, "n_small"}, {21, true, "none"}, {25, false, "not_held"}};
  for (const auto& c : cases) {
    std::string line = GridRun(c.rows, c.held, now).finish();
    std::regex want("quorvel-engine: grid_call mode=cold rows=" + std::to_string(c.rows) +
                    " warm_rows=0 cold_rows=0 fallbacks=0 reason=" + c.reason + " wall_s=[0-9]+\\.[0-9]{3}");
    EXPECT_TRUE(std::regex_match(line, want)) << line;
  }
  // A start in the future reads as no time spent.
  EXPECT_TRUE(GridRun(1, false, now + std::chrono::hours(1)).finish().ends_with("wall_s=0.000"));
}

}  // namespace
}  // namespace qv::backtest
