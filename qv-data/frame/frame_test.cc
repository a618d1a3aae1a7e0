#include "qv-data/frame/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "qv-data/frame/mostly_sorted.h"

namespace qv::frame {
namespace {

Frame frame_of(std::vector<std::int64_t> times, std::optional<Tz> tz, Ordered<std::vector<double>> columns) {
  return Frame{Index{std::move(times), tz}, std::move(columns)};
}

TEST(Index, InvariantAndWalls) {
  auto nat = Index::make({1, std::numeric_limits<std::int64_t>::min()}, std::nullopt);
  ASSERT_FALSE(nat);
  EXPECT_EQ(nat.error().message,
            "date out of supported range (1677-09-21 to 2262-04-11): -9223372036854775808 ns is NaT");
  auto edge = Index::make({std::numeric_limits<std::int64_t>::max() - 1}, Tz::fixed(3600));
  ASSERT_FALSE(edge);
  EXPECT_EQ(edge.error().message,
            "date out of supported range (1677-09-21 to 2262-04-11): 9223372036854775806 ns in UTC+01:00");
  ASSERT_TRUE(Index::make({std::numeric_limits<std::int64_t>::max() - 1}, std::nullopt));

  EXPECT_EQ(Index::make({5, 7}, Tz::utc())->walls(), (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(Index::make({5}, Tz::fixed(7200))->walls(), (std::vector<std::int64_t>{7'200'000'000'005}));
  EXPECT_EQ((Index{{3, 1, 3, 2}, std::nullopt}).sorted_unique(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(Frame, CleanKeepsLastRowOfEachTimeInTimeOrder) {
  auto f = frame_of({3, 1, 2, 1}, Tz::utc(), {{"close", {30, 10, 20, 11}}, {"volume", {3, 1, 2, NAN}}});
  EXPECT_EQ(f.clean_rows(), (std::vector<std::size_t>{3, 2, 0}));
  auto c = f.clean();
  EXPECT_EQ(c.index.values, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(c.index.tz, Tz::utc());
  ASSERT_EQ(c.columns.size(), 2u);
  EXPECT_EQ(c.columns[0].first, "close");
  EXPECT_EQ(c.columns[0].second, (std::vector<double>{11, 20, 30}));
  EXPECT_TRUE(std::isnan(c.columns[1].second[0]));  // NaN rows stay

  auto empty = frame_of({}, std::nullopt, {{"close", {}}}).clean();
  EXPECT_TRUE(empty.index.values.empty());
  ASSERT_EQ(empty.columns.size(), 1u);
  EXPECT_TRUE(empty.columns[0].second.empty());
}

TEST(Dataset, PanelsOnTheUnionOfTimes) {
  Dataset d;
  d.frames = {{"A", frame_of({3, 1}, std::nullopt, {{"close", {3, 1}}, {"volume", {30, 10}}})},
              {"B", frame_of({2, 3, 3}, std::nullopt, {{"close", {2, 0, 3}}})}};
  auto close = d.panel("close");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->index.values, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(close->symbols, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(close->values[0][0], 1);
  EXPECT_TRUE(std::isnan(close->values[0][1]));
  EXPECT_TRUE(std::isnan(close->values[1][0]));
  EXPECT_EQ(close->values[1][2], 3);  // the last row of a repeated time

  auto volume = d.panel("volume");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->symbols, (std::vector<std::string>{"A"}));
  auto open = d.panel("open");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind, DataError::Kind::MissingColumn);
  EXPECT_EQ(open.error().message, "No symbol has field 'open'");

  auto all = d.panels();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].first, "close");
  EXPECT_EQ((*all)[1].first, "volume");
  EXPECT_TRUE(Dataset{}.panels()->empty());
  EXPECT_EQ(d.symbols(), (std::vector<std::string>{"A", "B"}));
}

// Frames that share their times, and others among them, on the union of
// all times against a map of each frame's last value at each time.
TEST(Dataset, PanelsOfSharedAndOtherTimesMatchTheirLastValues) {
  const std::vector<std::int64_t> shared{10, 20, 30, 40};
  struct Case {
    std::string label;
    std::vector<std::vector<std::int64_t>> times;
  };
  const std::vector<Case> cases{
      {"all share", {shared, shared, shared}},
      {"the first differs", {{5, 20, 45}, shared, shared}},
      {"a later one has a time between", {shared, shared, {10, 25, 40}}},
      {"a later one repeats and reorders", {shared, {40, 10, 10, 30}, shared}},
      {"one is empty", {shared, {}, shared}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dataset d;
    std::map<std::int64_t, std::vector<double>> want;  // time -> value per frame (NaN where none)
    for (std::size_t f = 0; f < c.times.size(); ++f) {
      std::vector<double> close;
      for (std::size_t r = 0; r < c.times[f].size(); ++r) close.push_back(100.0 * f + r);
      for (std::int64_t t : c.times[f]) want.try_emplace(t, c.times.size(), NAN);
      for (std::size_t r = 0; r < c.times[f].size(); ++r) want[c.times[f][r]][f] = close[r];
      d.frames.emplace_back("S" + std::to_string(f), frame_of(c.times[f], std::nullopt, {{"close", close}}));
    }
    auto panel = d.panel("close");
    ASSERT_TRUE(panel);
    std::vector<std::int64_t> times;
    for (const auto& [t, v] : want) times.push_back(t);
    EXPECT_EQ(panel->index.values, times);
    ASSERT_EQ(panel->values.size(), c.times.size());
    for (std::size_t f = 0; f < c.times.size(); ++f) {
      ASSERT_EQ(panel->values[f].size(), times.size()) << f;
      for (std::size_t r = 0; r < times.size(); ++r) {
        const double w = want[times[r]][f], got = panel->values[f][r];
        EXPECT_TRUE(std::isnan(w) ? std::isnan(got) : got == w) << "frame " << f << " time " << times[r];
      }
    }
  }
}

TEST(Dataset, PanelZones) {
  auto ny = *Tz::parse("America/New_York");
  auto london = *Tz::parse("Europe/London");
  auto zoned = [](std::optional<Tz> a, std::optional<Tz> b) {
    Dataset d;
    d.frames = {{"A", frame_of({1}, a, {{"close", {1}}})}, {"B", frame_of({2}, b, {{"close", {2}}})}};
    return d.panel("close");
  };
  EXPECT_EQ(zoned(ny, london)->index.tz, Tz::utc());
  EXPECT_EQ(zoned(ny, ny)->index.tz, ny);
  EXPECT_EQ(zoned(std::nullopt, std::nullopt)->index.tz, std::nullopt);
  auto mixed = zoned(std::nullopt, Tz::utc());
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message, "Cannot join tz-naive with tz-aware DatetimeIndex");
  EXPECT_EQ(mixed.error().kind, DataError::Kind::General);
}

}  // namespace
}  // namespace qv::frame

namespace qv::frame {
namespace {

// The middle of a stable sort, as the statistics define the median.
double sorted_median(std::vector<double> v) {
  std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b; });
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) * 0.5;
}

bool same_double(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

TEST(Frequency, MedianIsTheStableSortsMiddle) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  std::vector<std::vector<double>> cases = {
      {0.0, -0.0, 1.0}, {-0.0, 0.0, 1.0}, {-0.0, 0.0}, {0.0, -0.0, -1.0, 2.0}, {0.0, 0.0, 0.0},
      {nan, 1.0, 2.0}, {1.0, nan, 2.0, 3.0}, {inf, -inf, 1.0}, {inf, inf}, {5.0}, {2.0, 2.0, 1.0, 1.0}};
  std::mt19937_64 rng(7);
  for (int n = 1; n < 60; ++n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (auto& x : v) x = static_cast<double>(rng() % 7) - 3.0;  // many ties, zeros of one sign
    cases.push_back(v);
  }
  for (const auto& v : cases) {
    SCOPED_TRACE(::testing::PrintToString(v));
    EXPECT_TRUE(same_double(median(v), sorted_median(v)));
  }
}

TEST(Frequency, MostlySortedSortsLikeStdSort) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<std::int64_t> v(rng() % 50);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i);
    for (std::uint64_t k = rng() % 5; k > 0 && !v.empty(); --k) v[rng() % v.size()] = static_cast<std::int64_t>(rng() % 60) - 5;
    if (trial % 10 == 0) std::shuffle(v.begin(), v.end(), rng);
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    sort_mostly_sorted(v.begin(), v.end());
    EXPECT_EQ(v, expected);
  }
}

TEST(Frame, CleanRowsKeepTheLastRowOfEachTimeInTimeOrder) {
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<std::int64_t> times(rng() % 40);
    for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<std::int64_t>(i) * 10;
    // A few rows repeated or out of place, as files have them.
    for (std::uint64_t k = rng() % 4; k > 0 && !times.empty(); --k) times[rng() % times.size()] = static_cast<std::int64_t>(rng() % 40) * 10;
    std::map<std::int64_t, std::size_t> last;
    for (std::size_t i = 0; i < times.size(); ++i) last[times[i]] = i;
    std::vector<std::size_t> expected;
    for (auto [time, row] : last) expected.push_back(row);
    EXPECT_EQ(frame_of(times, std::nullopt, {}).clean_rows(), expected) << ::testing::PrintToString(times);
  }
}

constexpr std::int64_t kSec = 1'000'000'000, kDayNs = 86'400 * kSec;

std::vector<std::int64_t> steps_of(std::int64_t step, int n) {
  std::vector<std::int64_t> t;
  for (int i = 0; i < n; ++i) t.push_back(i * step);
  return t;
}

TEST(Frequency, MediansAndLabels) {
  EXPECT_TRUE(std::isnan(median({})));
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
  EXPECT_TRUE(std::isnan(median_step({5})));
  EXPECT_EQ(median_step({0, 10, 30}), 15);
  EXPECT_EQ(median_step({std::numeric_limits<std::int64_t>::min() + 1, std::numeric_limits<std::int64_t>::max()}),
            18446744073709551614.0);

  std::vector<std::int64_t> weekdays;
  for (int week = 0; week < 4; ++week)
    for (int d = 0; d < 5; ++d) weekdays.push_back((week * 7 + d) * kDayNs);
  std::vector<std::int64_t> months;
  for (int m = 0, day = 0; m < 12; ++m, day += (m % 2 ? 31 : 28) + (m == 5)) months.push_back(day * kDayNs);
  const std::pair<std::vector<std::int64_t>, std::string> cases[] = {
      {weekdays, "1d"},
      {steps_of(7 * kDayNs, 5), "1w"},
      {months, "1mo"},
      {steps_of(91 * kDayNs, 5), "1mo"},
      {steps_of(3600 * kSec, 5), "1h"},
      {steps_of(4 * 3600 * kSec, 5), "4h"},
      {steps_of(90 * 60 * kSec, 5), "90min"},
      {steps_of(300 * kSec, 5), "5min"},
      {steps_of(90 * kSec, 5), "2min"},
      {steps_of(150 * kSec, 5), "2min"},
      {steps_of(30 * kSec, 5), "30s"},
      {steps_of(kSec / 10, 5), "0s"},
      {{5}, "unknown"},
      {{5, 5, 5}, "unknown"},
      {{3 * kDayNs, 0, 2 * kDayNs, kDayNs, kDayNs}, "1d"},  // sorted and de-duplicated first
  };
  for (const auto& [times, label] : cases) EXPECT_EQ(infer_frequency(times), label) << label;

  Dataset d;
  d.frames = {{"A", Frame{Index{{0, 2 * kDayNs}, std::nullopt}, {}}}, {"B", Frame{Index{{kDayNs, 3 * kDayNs}, std::nullopt}, {}}}};
  EXPECT_EQ(d.frequency(), "1d");  // alternate days, read on the union
  EXPECT_EQ(Dataset{}.frequency(), "unknown");
}

TEST(Frequency, WeightsGap) {
  Dataset d;
  d.meta.source = "p.csv";
  d.meta.layout = "long";
  EXPECT_EQ(d.weights_gap({"ASSET"}, {"anything"}), std::nullopt);
  EXPECT_EQ(d.weights_gap({"AAPL", "MSFT"}, {"MSFT", "AAPL"}), std::nullopt);
  EXPECT_EQ(d.weights_gap({"AAPL", "MSFT"}, {"AAPL", "GOOG"}),
            "the strategy returned weights for 2 columns, but p.csv loaded as layout long with 2 symbol(s) (AAPL, "
            "MSFT). 1 weight column(s) have no prices (GOOG).");
  auto seven = d.weights_gap({"A", "B"}, {"a", "b", "c", "d", "e", "f", "g"});
  ASSERT_TRUE(seven);
  EXPECT_NE(seven->find("7 weight column(s) have no prices (a, b, c, d, e, ...)."), std::string::npos);

  d.meta.layout = "single";
  d.meta.roles = {{"time", "date"}, {"close", "C"}, {"volume", "V"}};
  EXPECT_EQ(d.weights_gap({"ASSET"}, {"C", "V"}),
            "the strategy returned weights for 2 columns, but p.csv loaded as layout single with 1 symbol(s) (ASSET). "
            "2 weight column(s) have no prices (C, V). Headers read as fields: C as close, V as volume. If those are "
            "tickers, rename them (for example C to C.US).");
}

}  // namespace
}  // namespace qv::frame
