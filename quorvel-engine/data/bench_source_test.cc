/*
 * Checks the hints note, the path rules, the mean returns, the alignment and the whole benchmark
 * path, using small panels built in memory and real files in a temporary project. The fixtures
 * build on each other: ProjectTest writes files, BenchmarkForTest adds a price file and a run over
 * it, and LeftReadTest adds a kept read whose prices differ from the file's. Refusals are compared
 * by their full sentence, so changing the wording in the code means changing it here.
 */
#include "quorvel-engine/data/bench_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include "qv-data/loaders/load.h"
#include "quorvel-engine/data/bench_hints.h"
#include "qv-sys/sha256.h"
#include "testing/cc/temp_dir.h"

namespace qv::bench_source {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDay = 86'400;  // seconds
constexpr std::int64_t kJan2 = 1'704'153'600;  // 2024-01-02 in seconds

std::string fingerprint_of(std::string_view bytes) { return "sha256:" + sys::sha256_hex(bytes); }

// Times are in nanoseconds, the unit align looks dates up in, whereas run_on takes its dates in
// whichever unit it is given.
PricePanel panel_of(std::vector<std::int64_t> times_ns, Columns close, std::optional<Tz> tz = std::nullopt) {
  PricePanel panel;
  panel.index = frame::Index{std::move(times_ns), tz};
  // The names are made before close is moved away, since its size decides how many there are.
  for (std::size_t i = 0; i < close.size(); ++i) panel.symbols.push_back("S" + std::to_string(i));
  panel.close = std::move(close);
  return panel;
}

Returns run_on(std::vector<std::int64_t> dates, TimeUnit unit, std::optional<std::string> tz = std::nullopt) {
  // Braced initialisers are evaluated left to right, so dates.size() is read before dates is moved
  // from. Swapping the two parts would give a run without values.
  return Returns{std::vector<double>(dates.size(), 0.01), TimestampIndex{std::move(dates), unit, std::move(tz)}};
}

TEST(HintPathOk, TakesOnlyPlainProjectDataPaths) {
  // The refused paths fall at different steps. Those with a leading slash, a leading "." or a ".."
  // fail the component walk, while "data/prices.csv/" and the zero-width space get through it and
  // are stopped by the later name checks. The long names sit on either side of the limit: 508
  // letters plus ".csv" make 512 bytes.
  const std::pair<std::string, bool> cases[] = {
      {"data/prices.csv", true},
      {"prices.parquet", true},
      {"data//prices.csv", true},     // doubled separator skipped
      {"data/./prices.csv", true},    // a later "." skipped
      {"data/prices.csv/", false},    // names a folder, not a data file
      {"/data/prices.csv", false},
      {"./prices.csv", false},
      {"data/../prices.csv", false},
      {"..", false},
      {"data/prices.txt", false},
      {"", false},
      {"data/pri:ces.csv", false},
      {"data/\u200bprices.csv", false},
      {"data /prices.csv", false},
      {".quorvel-tmp-x/prices.csv", false},
      {std::string(508, 'a') + ".csv", true},  // 512 bytes
      {std::string(509, 'a') + ".csv", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(hint_path_ok(path), ok) << path;
}

class ProjectTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, so fingerprint_of the same text matches the file on
  // disk. A second put to the same path replaces the contents.
  void put(const std::string& rel, std::string_view text) {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  void note(std::string_view text) { put(std::string(kHintsPath), text); }
  std::string root() const { return dir.path().string(); }
  testing::TempDir dir;
};

TEST_F(ProjectTest, ReadHintsRefusesAnyNoteThatIsNotExactlyItsShape) {
  auto missing = read_hints(root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNoteMissing);

  const std::string hint = R"({"path":"a.csv","fingerprint":"x"})";
  std::string many = R"({"v":1,"hints":[)";
  // One hint more than the cap of 64. Each is well formed and the whole text is only about 2.3 kB,
  // so the count alone gets it refused.
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + hint;
  many += "]}";
  // Each text breaks a different rule, among them an unknown member, a repeated key even with
  // equal values, a hint without its fingerprint and a second value after the first.
  const std::string unusable[] = {
      "",
      "{}",
      R"({"v":1,"hints":[],"extra":0})",
      R"({"v":2,"hints":[]})",
      R"({"v":1,"v":1,"hints":[]})",
      R"({"v":1,"hints":[{"path":"a.csv"}]})",
      R"({"v":1,"hints":[{"path":"a.csv","fingerprint":"x","more":1}]})",
      R"({"v":1,"hints":[]} [])",
      many,
      std::string(kHintsFileBytes + 1, ' '),
  };
  for (const auto& text : unusable) {
    note(text);
    auto read = read_hints(root());
    ASSERT_FALSE(read) << text.substr(0, 80);
    EXPECT_EQ(read.error(), kNoteUnusable) << text.substr(0, 80);
  }

  // Member order and surrounding white space are free: here hints comes before v, and the second
  // hint has its own members swapped.
  note(" {\"hints\":[" + hint + R"(,{"fingerprint":"y","path":"b.csv"}],"v":1} )" "\n");
  auto read = read_hints(root());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->hints.size(), 2u);
  EXPECT_EQ(read->hints[1].path, "b.csv");
  EXPECT_EQ(read->hints[1].fingerprint, "y");
}

TEST_F(ProjectTest, ANoteThatIsALinkIsNotFollowed) {
  // The target is a valid note, so the refusal can only come from the link. It reads as unusable,
  // not missing, because something does exist at the path.
  put("elsewhere.json", R"({"v":1,"hints":[]})");
  std::filesystem::create_directories(dir / ".quorvel");
  std::filesystem::create_symlink(dir / "elsewhere.json", dir / kHintsPath);
  auto read = read_hints(root());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kNoteUnusable);
}

TEST(EqualWeightReturns, ABadPriceCountsOnNeitherSideOfIt) {
  // S0 is zero at bar 2, S1 missing at bar 1, S2 negative at bar 3: each
  // bad price drops its symbol from the bar before and the bar after it.
  auto panel = panel_of({0, 1, 2, 3, 4}, {{1, 2, 0, 4, 8}, {10, kNaN, 10, 11, 11}, {5, 5, 5, -1, 5}});
  auto bench = equal_weight_returns(panel);
  ASSERT_EQ(bench.size(), 5u);
  EXPECT_EQ(bench[0], 0.0);
  EXPECT_DOUBLE_EQ(*bench[1], (1.0 + 0.0) / 2);        // S0 and S2
  EXPECT_DOUBLE_EQ(*bench[2], 0.0);                    // S2 only
  EXPECT_DOUBLE_EQ(*bench[3], 11.0 / 10.0 - 1);        // S1 only
  EXPECT_DOUBLE_EQ(*bench[4], (1.0 + 0.0) / 2);        // S0 and S1

  // No symbol has two good prices in a row, and neither has one at bar 0, so even the first entry
  // stays empty instead of 0.
  auto dark = equal_weight_returns(panel_of({0, 1, 2}, {{kNaN, 1, 0}, {-2, kNaN, 3}}));
  EXPECT_EQ(dark, (BarReturns{std::nullopt, std::nullopt, std::nullopt}));
  // Without symbols the result still has one empty entry per bar; without bars, as in the next
  // check, it has no entries at all.
  EXPECT_EQ(equal_weight_returns(panel_of({0, 1}, {})), (BarReturns{std::nullopt, std::nullopt}));
  EXPECT_TRUE(equal_weight_returns(panel_of({}, {{}})).empty());
  // An infinite ratio from a subnormal price is dropped, not averaged.
  auto huge = equal_weight_returns(panel_of({0, 1}, {{4.9e-324, 1e308}, {1, 2}}));
  // Only S1 counts here, giving 2 / 1 - 1. Had the infinite term been summed, the bar would have
  // been left empty.
  EXPECT_DOUBLE_EQ(*huge[1], 1.0);
}

TEST(Align, LinesTheBenchmarkUpWithEachRunDate) {
  const std::int64_t s = 1'000'000'000;
  auto panel = panel_of({1 * s, 2 * s, 2 * s, 3 * s}, {{1, 1, 1, 1}});
  // Written by hand instead of taken from the panel's closes, so this test depends on align alone.
  BarReturns bench{0.0, 0.5, 0.25, 0.75};  // repeated time 2 s: the later bar wins

  const std::pair<TimeUnit, std::int64_t> units[] = {
      {TimeUnit::Second, 1}, {TimeUnit::Milli, 1'000}, {TimeUnit::Micro, 1'000'000}, {TimeUnit::Nano, s}};
  for (auto [unit, per_second] : units) {
    // The dates run backwards to show that the result keeps the run's order, not the panel's: 3 s
    // gives 0.75, then 2 s gives 0.25.
    auto run = run_on({3 * per_second, 2 * per_second}, unit);
    auto lined = align(run, panel, bench);
    ASSERT_TRUE(lined) << lined.error();
    EXPECT_EQ(lined->values, (std::vector<double>{0.75, 0.25}));
    EXPECT_EQ(lined->index, run.index);
  }

  // Only the bars that the benchmark covers can be looked up.
  auto short_bench = align(run_on({3}, TimeUnit::Second), panel, BarReturns{0.0, 0.5, 0.25});
  ASSERT_FALSE(short_bench);
  EXPECT_EQ(short_bench.error(), "The benchmark has no return for 1 of 1 run dates.");
}

TEST(Align, RefusesWhatCannotBeLinedUp) {
  const auto ny = *Tz::parse("America/New_York");
  const std::int64_t s = 1'000'000'000;
  auto plain = panel_of({s, 2 * s}, {{1, 2}});
  auto zoned = panel_of({s, 2 * s}, {{1, 2}}, ny);
  BarReturns bench{0.0, 1.0};
  const std::string no_dates = "This run has no dates to line a benchmark up with.";
  const std::string zones = "The time zone of the data differs from the run's.";

  Returns ranged{{0.1, 0.2}, RangeIndex{0, 1}};
  // One date for two values: without the length check in dates_of, the result would have one value
  // for a run of two.
  Returns uneven{{0.1, 0.2}, TimestampIndex{{1}, TimeUnit::Second, std::nullopt}};
  // In the overflow case date 1 is found and only the huge one is missing, hence 1 of 2. The
  // largest 64-bit value divided by 10 still overflows once multiplied by a billion.
  const std::tuple<std::string, Returns, const PricePanel*, std::string> cases[] = {
      {"range index", ranged, &plain, no_dates},
      {"no dates", run_on({}, TimeUnit::Second), &plain, no_dates},
      {"fewer dates than values", uneven, &plain, no_dates},
      {"zoned data, UTC run", run_on({1}, TimeUnit::Second, "UTC"), &zoned, zones},
      {"zoned data, plain run", run_on({1}, TimeUnit::Second), &zoned, zones},
      {"plain data, zoned run", run_on({1}, TimeUnit::Second, "America/New_York"), &plain, zones},
      {"overflowing date", run_on({1, std::numeric_limits<std::int64_t>::max() / 10}, TimeUnit::Second), &plain,
       "The benchmark has no return for 1 of 2 run dates."},
  };
  for (const auto& [name, run, panel, reason] : cases) {
    auto lined = align(run, *panel, bench);
    ASSERT_FALSE(lined) << name;
    EXPECT_EQ(lined.error(), reason) << name;
  }
  // The same zoned panel is accepted once the run names the same zone, which shows that the
  // refusals above come from the zone and not from the times.
  auto same_zone = align(run_on({1, 2}, TimeUnit::Second, "America/New_York"), zoned, bench);
  ASSERT_TRUE(same_zone) << same_zone.error();
  EXPECT_EQ(same_zone->values, (std::vector<double>{0.0, 1.0}));

  // A bar where nobody contributed makes any run date on it missing.
  auto gap = align(run_on({1, 2}, TimeUnit::Second), plain, BarReturns{0.0, std::nullopt});
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), "The benchmark has no return for 1 of 2 run dates.");
}

TEST(Align, CountsEveryMissingDate) {
  std::vector<std::int64_t> bars, dates;
  for (std::int64_t d = 0; d < 250; ++d) {
    dates.push_back(kJan2 + d * kDay);
    // Leaves gaps near the start, in the middle and on the last day. A gap is not filled from the
    // bar before it, so each of the three dates counts as missing.
    if (d != 10 && d != 100 && d != 249) bars.push_back((kJan2 + d * kDay) * 1'000'000'000);
  }
  // Constant prices give a return of 0 at each bar, so the missing dates come from absent bars and
  // not from bars without a return.
  Columns close{std::vector<double>(bars.size(), 1.0)};
  auto panel = panel_of(bars, close);
  auto lined = align(run_on(dates, TimeUnit::Second), panel, equal_weight_returns(panel));
  ASSERT_FALSE(lined);
  EXPECT_EQ(lined.error(), "The benchmark has no return for 3 of 250 run dates.");
}

class BenchmarkForTest : public ProjectTest {
 protected:
  // The closes give returns of about 0.1 on 3 January and -0.1 on 4 January.
  const std::string data = "date,close\n2024-01-02,100\n2024-01-03,110\n2024-01-04,99\n";
  void SetUp() override { put("data/SPY.csv", data); }
  JournalEntry entry(std::optional<std::string> fingerprint) const {
    JournalEntry e;
    e.data_fingerprint = std::move(fingerprint);
    return e;
  }
  // Starts on the second bar, so the 0 that stands at bar 0 is not among the expected values.
  Returns run() const { return run_on({kJan2 + kDay, kJan2 + 2 * kDay}, TimeUnit::Second); }
  // List the pairs oldest first, since the last match is the one used. The text is joined without
  // escaping, so a quote or backslash in a path would break the JSON.
  std::string hints(std::initializer_list<std::pair<std::string, std::string>> list) {
    std::string out = R"({"v":1,"hints":[)";
    bool first = true;
    for (const auto& [path, fp] : list) {
      out += (first ? "" : ",") + std::string(R"({"path":")") + path + R"(","fingerprint":")" + fp + "\"}";
      first = false;
    }
    return out + "]}";
  }
  // Nothing is left in it unless a test calls leave, so by default benchmark_for has to load the
  // file.
  lab::KeptLoad kept;
};

TEST_F(BenchmarkForTest, TheRunsOwnFileGivesItsEqualWeightReturns) {
  const std::string fp = fingerprint_of(data);
  note(hints({{"data/SPY.csv", fp}}));
  auto bench = benchmark_for(root(), entry(fp), run(), kept);
  ASSERT_TRUE(bench) << bench.error();
  ASSERT_EQ(bench->values.size(), 2u);
  EXPECT_DOUBLE_EQ(bench->values[0], 110.0 / 100.0 - 1);
  EXPECT_DOUBLE_EQ(bench->values[1], 99.0 / 110.0 - 1);
  EXPECT_EQ(bench->index, run().index);
}

TEST_F(BenchmarkForTest, EveryRefusalIsItsSentence) {
  const std::string fp = fingerprint_of(data);
  const std::string other = fingerprint_of("other");
  std::string upper = fp;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-casing also changed the prefix. Putting its 7 characters back leaves the case of the hex
  // digits as the only difference.
  upper.replace(0, 7, "sha256:");

  struct Case {
    std::string name;
    std::optional<std::string> note;  // none: no note file
    std::optional<std::string> fingerprint;
    std::string reason;
  };
  // The order of the checks shows in the reasons: a bad fingerprint is reported even when there is
  // no note. A full fingerprint is 7 + 64 = 71 characters, so 70 is one short. In "newest hint
  // refused" the older hint is good, yet it is not fallen back on.
  const Case cases[] = {
      {"no fingerprint", hints({{"data/SPY.csv", fp}}), std::nullopt, "This run did not record its data file."},
      {"upper-case fingerprint, no note read", std::nullopt, upper, "This run did not record its data file."},
      {"70 characters", std::nullopt, fp.substr(0, 70), "This run did not record its data file."},
      {"no note", std::nullopt, fp, std::string(kNoteMissing)},
      {"broken note", "{", fp, std::string(kNoteUnusable)},
      {"no hint for it", hints({{"data/SPY.csv", other}}), fp, "Quorvel has no note of where this run's data file is."},
      {"newest hint refused", hints({{"data/SPY.csv", fp}, {"../SPY.csv", fp}}), fp, std::string(kNoteUnusable)},
      {"file gone", hints({{"data/gone.csv", fp}}), fp, "The data file this run used has moved or cannot be read."},
      {"other bytes", hints({{"data/SPY.csv", other}}), other, "The data file has changed since this run."},
  };
  for (const auto& c : cases) {
    // Removes the note of the case before; otherwise a case without a note would read that one.
    std::filesystem::remove(dir / kHintsPath);
    if (c.note) note(*c.note);
    auto bench = benchmark_for(root(), entry(c.fingerprint), run(), kept);
    ASSERT_FALSE(bench) << c.name;
    EXPECT_EQ(bench.error(), c.reason) << c.name;
  }

  // The note and the file are both good here, so the missing dates are the only possible reason.
  note(hints({{"data/SPY.csv", fp}}));
  auto undated = benchmark_for(root(), entry(fp), Returns{{0.1}, RangeIndex{0, 1}}, kept);
  ASSERT_FALSE(undated);
  EXPECT_EQ(undated.error(), "This run has no dates to line a benchmark up with.");
}

TEST_F(BenchmarkForTest, AnEditedFileIsNeverUsed) {
  const std::string fp = fingerprint_of(data);
  note(hints({{"data/SPY.csv", fp}}));
  // The new text has the same length as the old one, so only the content gives the edit away.
  put("data/SPY.csv", "date,close\n2024-01-02,100\n2024-01-03,500\n2024-01-04,99\n");
  auto bench = benchmark_for(root(), entry(fp), run(), kept);
  ASSERT_FALSE(bench);
  EXPECT_EQ(bench.error(), "The data file has changed since this run.");
}

// What a backtest leaves behind: its dataset is made here from other prices
// than the file's, so the benchmark shows which of the two it used.
class LeftReadTest : public BenchmarkForTest {
 protected:
  const std::string left_prices = "date,close\n2024-01-02,100\n2024-01-03,200\n2024-01-04,50\n";
  void SetUp() override {
    // The base set-up has to run too, because it writes the price file that the stamp is later
    // taken from.
    BenchmarkForTest::SetUp();
    note(hints({{"data/SPY.csv", fingerprint_of(data)}}));
  }
  // Pairs the file's current stamp and hash with a dataset parsed from left_prices. Call it while
  // the file still holds data, or the stamp will describe something else.
  lab::RunRead left_of_file() const {
    auto dataset = loaders::load_ohlcv_bytes(left_prices, "data/SPY.csv", loaders::LoadOptions{}, loaders::kRowCap,
                                             loaders::kColumnCap);
    // EXPECT is used because ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(dataset);
    return lab::RunRead{root(), "data/SPY.csv", lab::stamp_at(root(), "data/SPY.csv").value(), sys::sha256_hex(data),
                        std::make_shared<const Dataset>(std::move(*dataset))};
  }
  // These come to 1.0 and -0.75, against about 0.1 and -0.1 for the file, so the two sources
  // cannot be confused.
  const std::vector<double> left_values{200.0 / 100.0 - 1, 50.0 / 200.0 - 1};
  const std::vector<double> file_values{110.0 / 100.0 - 1, 99.0 / 110.0 - 1};
};

TEST_F(LeftReadTest, TheRunsBytesLeftBehindStandForTheUnchangedFile) {
  kept.leave(left_of_file());
  auto bench = benchmark_for(root(), entry(fingerprint_of(data)), run(), kept);
  ASSERT_TRUE(bench) << bench.error();
  EXPECT_EQ(bench->values, left_values);
  // The second call would give file_values if the first had used up the kept read.
  auto again = benchmark_for(root(), entry(fingerprint_of(data)), run(), kept);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->values, left_values) << "the read stays for the next validation";
}

TEST_F(LeftReadTest, AnythingElseReadsTheFileAsBefore) {
  const std::string fp = fingerprint_of(data);
  const std::string other = fingerprint_of("other");
  struct Case {
    std::string name;
    std::function<void(lab::RunRead&)> change;  // of the read left, then of the file
    std::string fingerprint;
    std::optional<std::string> reason;  // none: the file's own benchmark
  };
  // The root with an extra "/" and the path with a doubled one still reach the same file, but a
  // kept read is matched by its text, so the file is loaded instead. The edited file is one
  // character longer, so its size changes along with its content.
  const Case cases[] = {
      {"left of other bytes", [&](lab::RunRead& r) { r.sha256 = other.substr(7); }, fp, std::nullopt},
      {"a run of other bytes", [](lab::RunRead&) {}, other, "The data file has changed since this run."},
      {"left of another project", [](lab::RunRead& r) { r.root += "/"; }, fp, std::nullopt},
      {"left of another path text", [](lab::RunRead& r) { r.path = "data//SPY.csv"; }, fp, std::nullopt},
      {"file edited since",
       [&](lab::RunRead&) { put("data/SPY.csv", "date,close\n2024-01-02,100\n2024-01-03,1100\n2024-01-04,99\n"); }, fp,
       "The data file has changed since this run."},
      {"file gone since", [&](lab::RunRead&) { std::filesystem::remove(dir / "data/SPY.csv"); }, fp,
       "The data file this run used has moved or cannot be read."},
  };
  for (const auto& c : cases) {
    // Earlier cases edit or delete the file, so each one starts by restoring it. left_of_file must
    // then run before change, so that the stamp describes the file as it was before the edit.
    put("data/SPY.csv", data);
    note(hints({{"data/SPY.csv", c.fingerprint}}));
    lab::RunRead left = left_of_file();
    c.change(left);
    kept.leave(std::move(left));
    auto bench = benchmark_for(root(), entry(c.fingerprint), run(), kept);
    if (c.reason) {
      ASSERT_FALSE(bench) << c.name;
      EXPECT_EQ(bench.error(), *c.reason) << c.name;
    } else {
      ASSERT_TRUE(bench) << c.name << ": " << bench.error();
      // Exact comparison works because a lone symbol's mean is its own return, computed with the
      // same expression as file_values.
      EXPECT_EQ(bench->values, file_values) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::bench_source
