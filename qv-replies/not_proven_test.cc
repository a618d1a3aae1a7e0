/*
 * Pins the exact clause for a deflated Sharpe below the bar, at the rounding edges and without a
 * finite value.
 */
#include "qv-replies/not_proven.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::replies {
namespace {

TEST(DeflatedShortOfRobust, AWholePercentBelowTheBarOrNoFigure) {
  // 0.9451 rounds to 95 and is cut to 94; a NaN or an infinity drops the figure altogether.
  const struct {
    double dsr_f;
    const char* text;
  } cases[] = {
      {0.8764, "its deflated Sharpe is 88%, short of the 95% Robust needs"},
      {0.795, "its deflated Sharpe is 80%, short of the 95% Robust needs"},
      // Rounded, these would read as the bar they fall short of.
      {0.9451, "its deflated Sharpe is 94%, short of the 95% Robust needs"},
      {0.94999, "its deflated Sharpe is 94%, short of the 95% Robust needs"},
      {std::nan(""), "its deflated Sharpe is short of the 95% Robust needs"},
      {INFINITY, "its deflated Sharpe is short of the 95% Robust needs"},
  };
  for (const auto& c : cases) EXPECT_EQ(deflated_short_of_robust(c.dsr_f), c.text) << c.dsr_f;
}

}  // namespace
}  // namespace qv::replies
