/*
 * Pins down the edge cases of the tail routines with small tables whose results can be worked out
 * by hand. The cases centre on what reads as zero, which row wins on equal times, and where short
 * columns or bad positions end a lookup. table and two_symbols build the inputs, and each test
 * makes its own, so the order of the tests does not matter.
 */
#include "quorvel-engine/backtest/tail_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::step_runner {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Leaving out times gives an untimed table, which the routines read by position.
weights::Weights table(std::vector<std::string> names, std::vector<std::vector<double>> columns,
                       std::vector<std::int64_t> times = {}) {
  return weights::Weights{std::move(names), std::move(columns), std::move(times), std::nullopt};
}

TEST(TailRows, WeightsAtReadsMembersByNameWithZerosForTheMissing) {
  const auto one = table({"W"}, {{0.5, kNaN, kInf}});
  const auto two = table({"A", "B"}, {{0.1, 0.2}, {0.3}});
  // The members are listed as B, C, A against a table of A, B, so the cases check both the
  // reordering and the zero for the unknown C.
  const std::vector<std::string> aaa = {"AAA"}, ab = {"B", "C", "A"};
  struct Case {
    const weights::Weights* w;
    const std::vector<std::string>* members;
    std::optional<std::size_t> row;
    Row want;
  } cases[] = {
      {&one, &aaa, 0, {0.5}},  // a lone column serves a lone member whatever its name
      {&one, &aaa, 1, {0.0}},  // NaN reads as 0
      {&one, &aaa, 2, {0.0}},  // and so does an infinity
      {&one, &aaa, 9, {0.0}},  // beyond the column
      {&one, &aaa, std::nullopt, {0.0}},
      {&two, &ab, 0, {0.3, 0.0, 0.1}},
      {&two, &ab, 1, {0.0, 0.0, 0.2}},  // B's column is shorter
  };
  // A case without a row is shown as 99 in a failure message.
  for (const auto& c : cases) EXPECT_EQ(weights_at(*c.w, *c.members, c.row), c.want) << c.row.value_or(99);
}

TEST(TailRows, LastWeightsTakesTheLatestRowNotAfterTheTime) {
  const std::vector<std::string> m = {"A"};
  // Two rows share time 20 with weights 2 and 3, so a lookup at 25 shows which of them wins.
  const auto w = table({"A"}, {{1, 2, 3, 4}}, {10, 20, 20, 30});
  EXPECT_EQ(last_weights(w, m, 5), Row{0.0}) << "before the first row";
  EXPECT_EQ(last_weights(w, m, 10), Row{1.0});
  EXPECT_EQ(last_weights(w, m, 25), Row{3.0}) << "the later of two rows of one time";
  EXPECT_EQ(last_weights(w, m, 99), Row{4.0});
  EXPECT_EQ(last_weights(table({"A"}, {{1, 2}}), m, 0), Row{2.0}) << "without times the last row";
  // The column exists but has no values, so there is no last row and the weight is 0.
  EXPECT_EQ(last_weights(table({"A"}, {{}}), m, 0), Row{0.0});
}

TEST(TailRows, FilledRowsLayRowsOntoBars) {
  const std::vector<std::string> m = {"A"};
  // Out of order on purpose: rows are sorted by time first.
  const auto w = table({"A"}, {{3, 1, 2}}, {30, 10, 20});
  // Bar 5 comes before every row, 10 and 20 meet a row exactly, 15 carries the row of 10 forward,
  // and 35 carries the last row.
  const std::vector<std::int64_t> bars = {5, 10, 15, 20, 35};
  std::vector<Row> want = {{0}, {1}, {1}, {2}, {3}};
  EXPECT_EQ(filled_rows(w, m, bars), want);
  const auto untimed = table({"A"}, {{7, 8}});
  // The third bar has no row in the two-row table, so it gets zero instead of repeating 8.
  want = {{7}, {8}, {0}};
  EXPECT_EQ(filled_rows(untimed, m, std::vector<std::int64_t>{1, 2, 3}), want);
}

TEST(TailRows, HoldingPeriodsAndMaskedRows) {
  // The sizes 1 and 2 form one run, the zero row ends it, the three negative rows form the next,
  // and the change to 1 starts the last.
  const std::vector<Row> rows = {{1}, {2}, {0}, {-1}, {-1}, {-3}, {1}};
  EXPECT_EQ(holding_periods(rows), (std::vector<std::uint64_t>{2, 3, 1}));
  // The third and fifth rows have the same signs but stay separate runs of 1, because a flat row
  // lies between them.
  EXPECT_EQ(holding_periods(std::vector<Row>{{1, -1}, {2, -2}, {2, 0}, {kNaN, 0}, {1, 0}}),
            (std::vector<std::uint64_t>{2, 1, 1})) << "patterns span members; NaN reads as 0, so the fourth row is flat";
  EXPECT_TRUE(holding_periods(std::vector<Row>{{0}, {0}}).empty());
  const std::vector<bool> mask = {true, false};
  EXPECT_EQ(s1_rows(std::vector<Row>{{1, 2, 3}}, mask), (std::vector<Row>{{1, 0, 0}})) << "past the mask is out";
}

TEST(TailRows, OwnReturnsSkipInvalidCloses) {
  const std::vector<double> closes = {100, kNaN, 110, -1, 121};
  struct Case {
    std::uint64_t position;
    double want;
  } cases[] = {{2, 0.1}, {0, 0.0}, {1, 0.0}, {3, 0.0}, {4, 0.1}, {5, 0.0}};
  // Position 4 gives 121 / 110 - 1, stepping over the -1. Position 0 has no earlier close, 1 and 3
  // are invalid themselves, and 5 is past the end.
  for (const auto& c : cases) {
    auto got = own_returns(closes, std::vector<std::uint64_t>{c.position});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], c.want, 1e-12) << c.position;
  }
}

TEST(TailRows, EarnedRowsLagByABarForCloseFills) {
  const std::vector<Row> rows = {{1}, {2}, {3}};
  // The weight 3 does not appear in the result, since the bar that would earn it is not there.
  EXPECT_EQ(earned("close", rows), (std::vector<Row>{{0}, {1}, {2}}));
  EXPECT_EQ(earned("open", rows), rows);
  EXPECT_TRUE(earned("close", std::vector<Row>{}).empty());
}

// The open column of A is one value short, and B starts at 30, so a cut at 30 leaves B without
// rows.
Dataset two_symbols() {
  Dataset d;
  frame::Frame a, b;
  a.index.values = {10, 20, 30};
  a.columns = {{"close", {1, 2, 3}}, {"open", {1, 2}}};
  b.index.values = {30, 40};
  b.columns = {{"close", {5, 6}}};
  d.frames = {{"A", a}, {"B", b}};
  return d;
}

TEST(TailRows, CutDatasetKeepsRowsStrictlyBeforeTheCut) {
  const Dataset d = two_symbols();
  Dataset cut = cut_dataset(d, 30);
  ASSERT_EQ(cut.frames.size(), 2u);
  EXPECT_EQ(cut.frames[0].second.index.values, (std::vector<std::int64_t>{10, 20}));
  EXPECT_EQ(*cut.frames[0].second.column("close"), (std::vector<double>{1, 2}));
  EXPECT_EQ(*cut.frames[0].second.column("open"), (std::vector<double>{1, 2}));
  EXPECT_TRUE(cut.frames[1].second.index.values.empty()) << "a symbol without kept rows stays, empty";
  // The cut equals A's first time, which shows that the bound is strict.
  Dataset none = cut_dataset(d, 10);
  for (const auto& [_, f] : none.frames) EXPECT_TRUE(f.index.values.empty());
  // A cut at 35 keeps all three rows of A, one more than its open column has values.
  Dataset short_column = cut_dataset(d, 35);
  EXPECT_EQ(*short_column.frames[0].second.column("open"), (std::vector<double>{1, 2})) << "short columns stay short";
}

TEST(TailRows, OneTailOnlyForOneHeldMember) {
  const Dataset d = two_symbols();
  const std::vector<Row> rows = {{0.5}, {-0.25}};
  // Mark 2 is repeated to show that marks may name one row twice, and position 7 lies past A's
  // three closes.
  const std::vector<std::uint64_t> marks = {1, 2, 2}, tail = {1, 2, 7};
  auto view = one_tail(d, "A", 1, rows, marks, tail);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->weights, (std::vector<double>{0.5, -0.25, -0.25}));
  // The closes 1, 2, 3 give 2 / 1 - 1 = 1 at position 1 and 3 / 2 - 1 = 0.5 at position 2.
  EXPECT_NEAR(view->returns[0], 1.0, 1e-12);
  EXPECT_NEAR(view->returns[1], 0.5, 1e-12);
  EXPECT_EQ(view->returns[2], 0.0);
  EXPECT_EQ(view->valid, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(one_tail(d, "A", 2, rows, marks, tail)) << "not one member";
  EXPECT_FALSE(one_tail(d, "Z", 1, rows, marks, tail)) << "not in the data";
  // Bounds are checked: a mark of 0 or past the rows, or an empty row, gives none.
  for (std::uint64_t bad : {0, 3})
    EXPECT_FALSE(one_tail(d, "A", 1, rows, std::vector<std::uint64_t>{bad}, tail)) << bad;
  // The mark is within range here, so the empty row alone is the reason for no view.
  EXPECT_FALSE(one_tail(d, "A", 1, std::vector<Row>{{}}, std::vector<std::uint64_t>{1}, tail));
}

}  // namespace
}  // namespace qv::step_runner
