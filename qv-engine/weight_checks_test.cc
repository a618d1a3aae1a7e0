/*
 * Tests the checks that strategy weights pass before a run: the time index check, the layout onto
 * bars and symbols, and the warnings. The helpers build small panels in memory, starting on Monday
 * 2020-01-06, with times in nanoseconds and values held by column, so a cell is
 * values[column][row]. The resulting matrices are read the other way round, as (bar, symbol).
 * Refusals and warnings are compared by their text, often in full, so a change of wording breaks
 * these tests.
 */
#include "qv-engine/weight_checks.h"

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::vectorized {
namespace {

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kMonday = 18'267 * kDay;  // 2020-01-06

// d counts calendar days from a Monday, so d % 7 is 0 to 4 on Monday to Friday and 5 or 6 at the
// weekend, which is skipped. weekdays(10) takes d = 0..4 and 7..11: index 4 is a Friday and index
// 5 the next Monday, so an index is a bar number and not a day offset.
std::vector<std::int64_t> weekdays(int n) {
  std::vector<std::int64_t> times;
  for (int d = 0; static_cast<int>(times.size()) < n; ++d)
    if (d % 7 < 5) times.push_back(kMonday + d * kDay);
  return times;
}

// Each symbol gets a flat close of 10.0 on every bar, which is enough where only times and symbols
// matter. A test that needs moving prices overwrites p.close afterwards.
PricePanel prices(std::vector<std::int64_t> times, std::vector<std::string> symbols, std::optional<Tz> tz = std::nullopt) {
  PricePanel p;
  p.index = {times, tz};
  p.symbols = symbols;
  p.close.assign(symbols.size(), std::vector<double>(times.size(), 10.0));
  return p;
}

Panel weights(std::vector<std::int64_t> times, std::vector<std::string> names, Columns values,
              std::optional<Tz> tz = std::nullopt) {
  return {{std::move(times), tz}, std::move(names), std::move(values)};
}

TEST(WeightIndex, ZonesMustBothBeSetOrBothUnset) {
  auto ny = *Tz::parse("America/New_York");
  auto refused = check_weight_index(weights(weekdays(3), {"A"}, {{1, 1, 1}}), prices(weekdays(3), {"A"}, ny));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Weights and prices use different time zone settings (weights: None, prices: America/New_York). Localize "
            "or convert one of them first.");
  // The two zones may differ as long as both are set. Both panels hold the same instants, so the
  // rows still fall on the bars.
  EXPECT_TRUE(check_weight_index(weights(weekdays(3), {"A"}, {{1, 1, 1}}, Tz::utc()),
                                 prices(weekdays(3), {"A"}, *Tz::parse("Europe/London"))));
}

TEST(WeightIndex, TimesOffTheBarsAreRefused) {
  std::vector<std::int64_t> saturdays;
  // Counts down, so the rows run from 2020-02-08 back to 2020-01-11, while the message gives the
  // earliest dates first and stops after three of the five. The 30 bars reach 2020-02-14, so a
  // time inside the price range is still refused when no bar has exactly that time.
  for (int w = 4; w >= 0; --w) saturdays.push_back(kMonday + (5 + 7 * w) * kDay);
  auto refused = check_weight_index(weights(saturdays, {"A"}, {{1, 1, 1, 1, 1}}), prices(weekdays(30), {"A"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "5 weight timestamp(s) are not in the price index (e.g. 2020-01-11 00:00:00, 2020-01-18 00:00:00, "
            "2020-01-25 00:00:00). Align weights to bar timestamps; weekend or holiday rows would never trade.");
}

TEST(TargetMatrix, Refusals) {
  auto p = prices(weekdays(4), {"A", "B"});
  // The unknown names are reported in column order, without the known A that stands between them.
  auto unknown = target_matrix(weights(weekdays(4), {"C", "A", "D"}, {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}), p, p.symbols);
  EXPECT_EQ(unknown.error().message, "Weights reference symbols with no prices: ['C', 'D']");
  // The symbol check must also refuse when there are no bars and no rows, rather than return an
  // empty matrix.
  auto empty = prices({}, {});
  EXPECT_EQ(target_matrix(weights({}, {"A"}, {{}}), empty, empty.symbols).error().message,
            "Weights reference symbols with no prices: ['A']");
  auto days = weekdays(4);
  // Bar 2 appears twice with the same weight, and is refused even though the two rows agree.
  auto repeated = target_matrix(weights({days[0], days[2], days[2]}, {"A"}, {{0.5, 0.5, 0.5}}), p, p.symbols);
  EXPECT_EQ(repeated.error().message, "cannot reindex on an axis with duplicate labels");
}

// The first infinite weight in bar order is named, whatever order the
// weight rows come in; NaN stays an empty cell.
TEST(TargetMatrix, InfiniteWeightsAreRefusedNamingTheFirst) {
  auto days = weekdays(5);
  auto p = prices(days, {"A", "B"});
  struct Case {
    Panel w;
    std::string named;
  };
  const Case cases[] = {
      {weights(days, {"A", "B"}, {{0.5, 0.5, NAN, INFINITY, 0.5}, {0.1, 0.1, -INFINITY, 0.1, 0.1}}),
       "The weight of B at 2020-01-08 00:00:00 is -inf."},
      {weights({days[4], days[3]}, {"B", "A"}, {{INFINITY, 0.1}, {0.2, INFINITY}}),
       "The weight of A at 2020-01-09 00:00:00 is inf."},
      // Two at the same bar: the first column is named.
      {weights(days, {"B", "A"}, {{0.1, 0.1, -INFINITY, 0.1, 0.1}, {0.1, NAN, INFINITY, INFINITY, 0.1}}),
       "The weight of B at 2020-01-08 00:00:00 is -inf."},
  };
  // In the first case A is infinite at bar 3 and B at bar 2, so B is named although its column
  // comes second. In the second the rows are reversed: B's infinity is in row 0 but at bar 4, A's
  // is in row 1 at bar 3, so A is named. In the last, the order of the weight columns breaks the
  // tie, not p.symbols, where A is first.
  for (const Case& c : cases) {
    auto refused = target_matrix(c.w, p, p.symbols);
    ASSERT_FALSE(refused) << c.named;
    EXPECT_EQ(refused.error().message,
              c.named +
                  " Weights must be finite numbers (NaN for an empty cell): clip or drop infinite values, e.g. "
                  "from a division by zero, before returning the weights.");
  }
  // A huge finite weight is accepted, as the check is for infinity and not for size. The temporary
  // panel lives to the end of this statement, so it is still there while the result is tested.
  EXPECT_TRUE(target_matrix(weights(days, {"A"}, {{NAN, 1e308, -1e308, 0.0, NAN}}), p, p.symbols));
}

// A panel wide enough that its columns are searched side by side: the
// earliest bar wins over the earlier column, and at one bar the earlier
// column over the later.
TEST(TargetMatrix, TheFirstInfiniteWeightOfAWidePanel) {
  auto days = weekdays(1000);
  std::vector<std::string> names;
  for (int s = 0; s < 600; ++s) names.push_back("S" + std::to_string(s));
  auto p = prices(days, names);
  Columns values(600, std::vector<double>(1000, 0.01));
  // Each of these cells rules out one wrong search. Going by column alone would name S3, whose
  // infinity is at bar 800; S597 is one bar too late at 401; S599 ties with S598 at bar 400 but is
  // the later column.
  values[3][800] = INFINITY;
  values[597][401] = INFINITY;
  values[598][400] = INFINITY;
  values[599][400] = -INFINITY;
  auto refused = target_matrix(weights(days, names, values), p, p.symbols);
  ASSERT_FALSE(refused);
  const std::string& message = refused.error().message;
  EXPECT_TRUE(message.starts_with("The weight of S598 at ")) << message;
  // S599 holds minus infinity at the same bar, so the sign shows that the value reported belongs
  // to the column named.
  EXPECT_NE(message.find(" is inf. "), std::string::npos) << message;
}

TEST(TargetMatrix, LaysWeightsOnBarsAndSymbols) {
  auto days = weekdays(5);
  auto p = prices(days, {"A", "B", "C"});
  // Rows at bars 3, 1 and 4 for B and A; bar 4's row is empty.
  auto w = weights({days[3], days[1], days[4]}, {"B", "A"}, {{0.2, NAN, NAN}, {0.7, -0.1, NAN}});
  auto m = target_matrix(w, p, p.symbols);
  ASSERT_TRUE(m) << m.error().message;
  // Bar 4 has a row in the panel, but all its cells are NaN, so it counts as no row, just like
  // bars 0 and 2.
  EXPECT_EQ(m->has_row, (Flags{0, 1, 0, 1, 0}));
  // Only bar 1 mixes a filled cell (A) with an empty one (B). Bar 3 is not partial although C has
  // no weight there, because C is not a column of the panel.
  EXPECT_EQ(m->partial_row, (Flags{0, 1, 0, 0, 0}));
  EXPECT_EQ(m->target(3, 0), 0.7);
  EXPECT_EQ(m->target(3, 1), 0.2);
  EXPECT_EQ(m->target(1, 0), -0.1);
  // An empty cell reads as 0 in target and as NaN in signal, so signal still tells "no weight
  // given" from a weight of zero.
  EXPECT_EQ(m->target(1, 1), 0.0);
  EXPECT_TRUE(std::isnan(m->signal(1, 1)));
  EXPECT_EQ(m->target(3, 2), 0.0);
  EXPECT_TRUE(std::isnan(m->signal(3, 2)));
  EXPECT_EQ(m->target(0, 0), 0.0);
  EXPECT_TRUE(std::isnan(m->signal(0, 0)));
}

TEST(TargetMatrix, AShortColumnsMissingCellsAreEmpty) {
  auto days = weekdays(3);
  auto p = prices(days, {"A", "B"});
  auto w = weights(days, {"A", "B"}, {{0.5}, {0.1, 0.2, 0.3}});  // the matrix reads it in place
  auto m = target_matrix(w, p, p.symbols);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->target(0, 0), 0.5);
  // A has one value for three rows, so its rows 1 and 2 must read as NaN would, which also makes
  // those two rows partial.
  EXPECT_EQ(m->target(2, 0), 0.0);
  EXPECT_TRUE(std::isnan(m->signal(2, 0)));
  EXPECT_EQ(m->partial_row, (Flags{0, 1, 1}));
}

TEST(WeightInputChecks, PartialRowsWarnOnlyWhenTheyTrade) {
  auto days = weekdays(10);  // two weeks, Fridays at bars 4 and 9
  auto p = prices(days, {"A", "B", "C"});
  BacktestConfig config;
  config.check_lookahead = false;
  // Empties one cell of the third column at the given bar and returns the warnings. It also sets
  // config.rebalance, and that setting stays after the call.
  auto partial_on = [&](std::size_t bar, Rebalance rule) {
    Columns values(3, std::vector<double>(10, 0.3));
    values[2][bar] = NAN;
    config.rebalance = rule;
    auto checked = weight_input_checks(weights(days, {"A", "B", "C"}, values), p, config);
    EXPECT_TRUE(checked) << checked.error().message;
    return checked->warnings;
  };
  const std::string warning =
      "1 weight row(s) have some empty cells next to filled ones. Empty cells were read as weight 0, which sells those "
      "holdings. Use an all-empty row to hold everything.";
  // Weekly rebalancing trades on the Friday at bar 4, so the gap there would sell a holding. The
  // same gap on Thursday, bar 3, is never traded and must stay silent.
  EXPECT_EQ(partial_on(4, std::string("W")), std::vector<std::string>{warning});
  EXPECT_TRUE(partial_on(3, std::string("W")).empty());

  Columns values(3, std::vector<double>(10, 0.3));
  // With all three columns empty at bar 2 the row means "hold": its trade_mask entry is 0 and no
  // warning is given, even though the rule trades on every bar.
  for (auto& column : values) column[2] = NAN;
  config.rebalance = std::string("every");
  auto checked = weight_input_checks(weights(days, {"A", "B", "C"}, values), p, config);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->trade_mask, (Flags{1, 1, 0, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(checked->warnings.empty());

  config.rebalance = std::string("Q");
  EXPECT_EQ(weight_input_checks(weights(days, {"A", "B", "C"}, values), p, config).error().message,
            "rebalance must be 'every', an int, 'W' or 'M'");
}

TEST(WeightInputChecks, WeightsThatAreAllEmptySaySo) {
  auto days = weekdays(5);
  auto p = prices(days, {"A", "B"});
  BacktestConfig config;
  config.check_lookahead = false;
  const std::string warning =
      "Every weight cell is empty (NaN), so the strategy never held a position and the run made no trades. Return 0 "
      "where it should hold nothing; an empty row means: keep what is held.";
  auto warnings = [&](Columns values) {
    auto checked = weight_input_checks(weights(days, {"A", "B"}, values), p, config);
    EXPECT_TRUE(checked) << checked.error().message;
    return checked->warnings;
  };
  EXPECT_EQ(warnings(Columns(2, std::vector<double>(5, NAN))), std::vector<std::string>{warning});
  // One filled cell is a target; zeros are a target too (flat).
  Columns one(2, std::vector<double>(5, NAN));
  // A single zero at bar 3 is enough to make the panel not empty.
  one[1][3] = 0.0;
  const auto with_one = warnings(one);
  // Bar 3 now has one empty cell beside a filled one, so a partial-row warning may appear. That is
  // why the test counts this one warning instead of expecting none.
  EXPECT_EQ(std::count(with_one.begin(), with_one.end(), warning), 0);
  EXPECT_TRUE(warnings(Columns(2, std::vector<double>(5, 0.0))).empty());
}

TEST(WeightInputChecks, LookaheadWarningOnlyWhenAsked) {
  std::size_t n = 120;
  auto days = weekdays(static_cast<int>(n));
  auto p = prices(days, {"A", "B"});
  // The closes stay between 40 and 66, so the returns below never divide by zero, and the two
  // symbols swing at different speeds.
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t b = 0; b < n; ++b) p.close[s][b] = 50 + 10 * std::sin(double(b) * (1.3 + double(s))) + double(b % 7);
  Columns leak(2, std::vector<double>(n, 0.0));
  // Each weight is the return from its own bar to the next, which is knowledge of the future. The
  // last bar has no next one and keeps 0.
  for (std::size_t s = 0; s < 2; ++s)
    for (std::size_t b = 0; b + 1 < n; ++b) leak[s][b] = p.close[s][b + 1] / p.close[s][b] - 1;
  BacktestConfig config;
  auto on = weight_input_checks(weights(days, {"A", "B"}, leak), p, config);
  ASSERT_TRUE(on);
  // The look-ahead finding is not among these warnings; it comes from the separate
  // lookahead_warning call on the checked result.
  EXPECT_TRUE(on->warnings.empty());
  auto warning = lookahead_warning(*on, config);
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("Possible look-ahead: signals correlate +1.00 with the next 1-bar return"));
  // The switch is read when lookahead_warning is called, so the same checked result now gives no
  // warning.
  config.check_lookahead = false;
  EXPECT_FALSE(lookahead_warning(*on, config));
}

}  // namespace
}  // namespace qv::vectorized
