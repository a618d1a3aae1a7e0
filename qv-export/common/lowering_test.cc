/*
 * Tests how rule and allocation strategies, read from JSON, become expressions, series and
 * numbered nodes. The expected texts fix series names such as s0, which depend on the order in
 * which the lowering first meets each series. Reordering the registration therefore breaks these
 * tests even when the result would compute the same values. The last test covers the refusals for
 * targets that run on a single chart.
 */
#include <gtest/gtest.h>

#include "qv-export/common/alloc_lowering.h"
#include "qv-export/common/rule_lowering.h"
#include "qv-export/py/py_export.h"
#include "qv-strategy/reader.h"

namespace qv::exporter::common {
namespace {

ir::Strategy read(std::string_view text) {
  auto s = ir::from_json(text);
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return *s;
}

TEST(RuleLowering, SeriesAreSharedAndNumberedInReadingOrder) {
  auto s = read(R"({"kind":"rule","name":"n","symbols":["SPY"],"sizing":{"kind":"inverse_vol"},
     "long_entry":{"lhs":{"indicator":"sma","window":20},"op":"crosses_above","rhs":{"indicator":"sma","window":50,"offset":5}},
     "long_exit":{"kind":"all","children":[{"lhs":{"indicator":"sma","window":20,"offset":3},"op":">","rhs":{"kind":"const","value":70}}]},
     "short_entry":{"kind":"any","children":[{"kind":"not","child":{"lhs":{"indicator":"macd","params":{"fast":12}},"op":"==","rhs":{"indicator":"macd"}}},
        {"lhs":{"indicator":"macd","params":{"fast":8}},"op":"<","rhs":{"indicator":"sma","window":20,"ticker":"SPY"}}]}})");
  RuleProgram p = lower_rule(*s.rule(), c_syntax());
  // The volatility series for sizing is registered ahead of the conditions, so it takes s0 and the
  // first indicator becomes s1.
  EXPECT_EQ(p.vol, "s0");
  // A cross reads both sides now and then both sides one bar earlier. The right side has offset 5,
  // so its lags are 5 and 6.
  EXPECT_EQ(p.long_entry, "xa(at(s1, t, 0), at(s2, t, 5), at(s1, t, 1), at(s2, t, 6))");
  EXPECT_EQ(p.long_exit, "(gt(at(s1, t, 3), 70.0))");
  // A fast period of 12 is the default, so both sides of the comparison share s3, while 8 makes a
  // new series, s4. The sma(20) that names SPY is s5 and not s1: a named ticker is kept apart from
  // the symbol being run, even if they are the same.
  EXPECT_EQ(p.short_entry, "(!eq(at(s3, t, 0), at(s3, t, 0)) || lt(at(s4, t, 0), at(s5, t, 0)))");
  std::vector<std::string> described;
  for (const auto& spec : p.registry.specs()) described.push_back(spec.describe());
  EXPECT_EQ(described, (std::vector<std::string>{"std_return(20) of <symbol>", "sma(20) of <symbol>", "sma(50) of <symbol>",
                                                 "macd(12,26,9) of <symbol>", "macd(8,26,9) of <symbol>", "sma(20) of SPY"}));
  RuleProgram rust = lower_rule(*s.rule(), c_syntax("&"));
  EXPECT_EQ(rust.long_exit, "(gt(at(&s1, t, 3), 70.0))");
}

TEST(RuleLowering, PythonForms) {
  auto s = read(R"({"kind":"rule","name":"n","symbols":["SPY"],"sizing":{"fraction":0.5},
     "long_entry":{"lhs":{"indicator":"sma","window":20},"op":"crosses_above","rhs":{"indicator":"sma","window":50}}})");
  // This rule has no volatility sizing, so its numbering starts at s0 with the first indicator.
  // The lines are looked up one by one, which leaves their order in the script unchecked.
  auto script = py::export_python(s);
  ASSERT_TRUE(script);
  for (std::string_view line : {
           "    s0 = ind_sma(b[\"close\"], 20)  # sma(20) of <symbol>\n",
           "    s1 = ind_sma(b[\"close\"], 50)  # sma(50) of <symbol>\n",
           "        le[t] = crosses_above(at(s0, t, 0), at(s1, t, 0), at(s0, t, 1), at(s1, t, 1))  # long entry\n",
           "        0,  # sizing: fixed_fraction\n",
           "        0.5, 1, 0.1, 1.0, 252, [],\n",
           "        0.0, 0.0, 0.0,  # stop-loss, take-profit, trailing (0 = off)\n",
       })
    EXPECT_NE(script->find(line), std::string::npos) << line;
}

TEST(AllocLowering, PreorderIdsLabelsAndSeries) {
  auto s = read(R"({"kind":"allocation","name":"n","rebalance":5,"cash_ticker":"CASH","root":{"kind":"if",
     "condition":{"lhs":{"indicator":"rsi","window":3,"ticker":"SPY"},"op":">","rhs":{"kind":"const","value":1}},
     "then":{"kind":"weight-inverse-vol","window":10,"children":[{"kind":"group","children":[{"kind":"asset","ticker":"QQQ"}]},{"kind":"asset","ticker":"SPY"}]},
     "else":{"kind":"weight-inverse-vol","window":10,"children":[{"kind":"asset","ticker":"SPY"}]}}})");
  AllocProgram p = lower_alloc(*s.allocation(), c_syntax());
  // The ids are 0 for the if, 1 for the then branch, 2 for the group, 3 for QQQ inside it, 4 for
  // SPY, 5 for the else branch and 6 for its SPY.
  ASSERT_EQ(p.fns.size(), 7u);
  EXPECT_EQ(p.fns[0].kids, (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(p.fns[0].cond, "gt(at(s0, t, 0), 1.0)");
  EXPECT_EQ(p.fns[1].label, "root.then");
  EXPECT_EQ(p.fns[2].label, "root.then.children[0]");
  EXPECT_EQ(p.fns[2].kind, "equal");
  EXPECT_EQ(p.fns[3].label, "root.then.children[0].children[0]");
  EXPECT_EQ(p.fns[5].label, "root.else");
  // The condition's rsi took s0. The group is measured by QQQ, its primary ticker, as s1, and SPY
  // is s2.
  EXPECT_EQ(p.fns[1].vol_series, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(p.fns[5].vol_series, (std::vector<std::string>{"s2"}));  // one series for SPY at window 10
  EXPECT_EQ(p.series[1].ticker, "QQQ");
  EXPECT_EQ(p.universe, (std::vector<std::string>{"QQQ", "SPY", "CASH"}));
  // The cash ticker is not a leaf of the tree, yet it is part of the universe, here after the two
  // assets at index 2.
  EXPECT_EQ(p.cash, 2);
  EXPECT_EQ(p.mode, "every");
  EXPECT_EQ(p.every, 5);
  auto asset = read(R"({"kind":"allocation","name":"n","root":{"kind":"asset","ticker":"SPY"}})");
  AllocProgram one = lower_alloc(*asset.allocation(), c_syntax());
  EXPECT_EQ(one.fns.size(), 1u);
  // Without a rebalance setting the mode is "monthly", and without a cash ticker the index stays
  // -1.
  EXPECT_EQ(one.mode, "monthly");
  EXPECT_EQ(one.cash, -1);
  EXPECT_TRUE(one.series.empty());
}

TEST(SingleChart, SymbolsAndTickers) {
  auto one = read(R"({"kind":"rule","name":"n","symbols":["SPY"],"long_entry":{"lhs":{"indicator":"price","ticker":"SPY"},"op":">","rhs":{"indicator":"price","ticker":"QQQ"}}})");
  auto r = single_chart_rule(one, "MQL5", "alloc", "count", "traded symbol");
  ASSERT_FALSE(r);
  // Naming SPY is accepted because it is the traded symbol, so QQQ is the one problem listed.
  EXPECT_EQ(std::get<ExportError::NotExpressible>(r.error().v).problems,
            (std::vector<std::string>{"long_entry: reads ticker 'QQQ', which is not the traded symbol"}));
  auto two = read(R"({"kind":"rule","name":"n","symbols":["SPY","QQQ"],"long_entry":{"lhs":{"indicator":"price","ticker":"QQQ"},"op":">","rhs":{"kind":"const","value":1}}})");
  // QQQ is one of the rule's symbols here, so reading it is no problem and the number of symbols
  // is the only complaint.
  EXPECT_EQ(std::get<ExportError::NotExpressible>(single_chart_rule(two, "MQL5", "alloc", "count", "w").error().v).problems,
            (std::vector<std::string>{"symbols: 2 symbols; count"}));
}

}  // namespace
}  // namespace qv::exporter::common
