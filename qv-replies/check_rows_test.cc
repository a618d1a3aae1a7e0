#include "qv-replies/check_rows.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qv::replies {
namespace {

template <std::size_t N>
std::vector<std::string_view> names(const std::array<const CheckRow*, N>& rows) {
  std::vector<std::string_view> out;
  for (const CheckRow* row : rows) out.push_back(row->name);
  return out;
}

// The gates place ten rows in this order, the first eight always; the hints
// name the four that may not run in theirs.
TEST(CheckRowTable, TheListsMadeFromTheTable) {
  EXPECT_EQ(names(kPlacedRows), (std::vector<std::string_view>{
                                    "Probabilistic Sharpe", "Track record length", "Monte Carlo luck check",
                                    "Deflated Sharpe", "Overfitting (PBO)", "Beats benchmark", "Data-snooping (White)",
                                    "Parameter stability", "Walk-forward", "Purged CV (CPCV)"}));
  for (std::size_t i = 0; i < kPlacedRows.size(); ++i)
    EXPECT_EQ(kPlacedRows[i]->placed, i < 8 ? Placed::always : Placed::when_known) << kPlacedRows[i]->name;
  EXPECT_EQ(names(kMayNotRunRows), (std::vector<std::string_view>{"Walk-forward", "Purged CV (CPCV)",
                                                                  "Parameter stability", "Beats benchmark"}));
  std::vector<std::string_view> search;
  for (const CheckRow& row : kCheckRows)
    if (row.judges_search) search.push_back(row.name);
  EXPECT_EQ(search, (std::vector<std::string_view>{"Overfitting (PBO)", "Walk-forward", "Purged CV (CPCV)"}));
}

TEST(CheckRowTable, NamesMatchWholeAndExactly) {
  EXPECT_EQ(check_row("Purged CV (CPCV)"), &check_row(CheckId::purged_cv));
  EXPECT_EQ(check_name(CheckId::sandbox_tripwire), "Sandbox tripwire");
  for (std::string_view other :
       {"", "walk-forward", "Walk-forward ", "Purged CV", "Look-ahead (determinism)", "c1-sandbox"})
    EXPECT_EQ(check_row(other), nullptr) << other;
}

}  // namespace
}  // namespace qv::replies
