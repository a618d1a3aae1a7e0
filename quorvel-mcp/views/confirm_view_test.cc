/*
 * Holds the graded view, the numbers view and the several-assets hint to fixed expected output,
 * the first of them through a table of JSON cases.
 */
#include "quorvel-mcp/views/confirm_view.h"

#include <gtest/gtest.h>

#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

using testing::canonical;

TEST(ConfirmView, Table) {
  testing::expect_table("views/testdata/confirm_view.json", "answer", "view",
                        [](const json::Value& v) { return confirm_view(v); });
}

TEST(NumbersView, OnlyTheFiveMembers) {
  // The 2.0 is a float and so no count, which makes tail_bars null; the unknown member is dropped,
  // and the absent ones still appear as null.
  EXPECT_EQ(canonical(numbers_view(json::Object{{"tail_bars", 2.0}, {"other", 1}})),
            R"({"bar_sharpe_ann":null,"sharpe_ann":null,"sharpe_interval_90":null,"sharpe_shrunk_ann":null,)"
            R"("tail_bars":null})");
}

TEST(TailRisk, AddsTheSeveralAssetsSentence) {
  const auto hint = next::tail_risk::on_panel(next::open_project());
  EXPECT_TRUE(hint.find("why")->as_string().ends_with(
      " the reply then holds the data check.\n\nIn a file with several assets, Lab applies the same bar count to all "
      "assets together and to each asset on its own."));
  // A hint without a why has nothing to extend and must come back unchanged.
  const json::Value no_why = json::Object{{"step", "x"}};
  EXPECT_EQ(next::tail_risk::on_panel(no_why), no_why);
}

}  // namespace
}  // namespace qv::mcp::tools
