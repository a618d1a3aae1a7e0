/*
 * Random walks are turned into identities and then compared with altered copies of themselves. The
 * row count and the presence of a reference series decide which kind of identity create gives, and
 * the kind decides what matches compares. Small hand-made vectors check the series search, the
 * usable threshold and the log returns on their own. The last test sends an identity through its
 * JSON, which leaves out the reference values, so the matching tests hand those over through a
 * loader instead.
 */
#include "qv-journal/ledger/data_identity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-json/reader.h"

namespace qv::data_identity {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using testing::Data;
using testing::random_walk;

// The loader captures its own copy of the log returns, so it stays valid after the identity is
// gone.
RefLoader stored_ref(const DataIdentity& id) {
  return [log = id.ref_log_returns] { return log; };
}

std::string json_of(const DataIdentity& id) {
  std::string out;
  id.append_json(out);
  return out;
}

TEST(DataIdentity, KindAndRowsFollowTheRowCount) {
  struct Case {
    std::size_t rows;
    IdentityKind kind;
    std::uint64_t covered;
  };
  // 249 and 250 rows sit on either side of the step from exact to tolerant. With 2,000,000 rows
  // the identity covers just the first kMaxRows, and the reference is cut to the same length.
  for (const Case c : {Case{249, IdentityKind::exact, 249}, Case{250, IdentityKind::tolerant, 250},
                       Case{2'000'000, IdentityKind::tolerant, kMaxRows}}) {
    SCOPED_TRACE(c.rows);
    const Data d = random_walk(c.rows, 1);
    auto id = DataIdentity::create(d.view());
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(id->kind, c.kind);
    EXPECT_EQ(id->rows, c.covered);
    EXPECT_EQ(id->dataset_sha256, d.sha);
    if (c.kind == IdentityKind::tolerant) {
      EXPECT_EQ(id->ref_column, "close");
      EXPECT_EQ(id->ref_log_returns->size(), c.covered);
      // The hash is taken over the byte form of the log returns, not over the prices.
      EXPECT_EQ(id->ref_sha256, ref_hash(reference_bytes(*id->ref_log_returns)));
    } else {
      // Comparing the whole text fixes the member order too, and shows that an exact identity
      // writes no reference members.
      EXPECT_EQ(json_of(*id), R"({"kind":"exact","rows":249,"dataset_sha256":")" + d.sha + "\"}");
    }
  }
}

TEST(DataIdentity, ShaTextsNormaliseOrAreRefused) {
  const std::string hex(64, 'a');
  EXPECT_EQ(*norm_sha(hex), hex);
  EXPECT_EQ(*norm_sha("sha256:" + hex), hex);
  // Uppercase digits are refused rather than lowered, and the bare word "sha256" fails because it
  // has neither the colon nor any digits.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string("sha256")}) {
    auto r = norm_sha(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not a sha256 (64 lowercase hex digits): \"" + bad + "\"");
    EXPECT_EQ(r.error().variant(), JournalError::Variant::Invalid);
  }
}

TEST(DataIdentity, AShortColumnIsNamedInTheRefusal) {
  Data d = random_walk(300, 1);
  // The quote in the name must come out escaped in the message.
  d.names[1] = "vol\"ume";
  d.columns[1].pop_back();
  auto id = DataIdentity::create(d.view());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(), "column \"vol\\\"ume\" has 299 values for 300 rows");
}

TEST(ReferenceSeries, OnlyTheFirstColumnOfACandidateNameIsTried) {
  const Data d = random_walk(100, 2);
  const std::vector<double> zeros(100, 0.0);
  // "Close" and "close" count as the same candidate name. The constant first one is unusable, and
  // the second is then skipped although its values are good, so the search moves on to
  // "Adj_Close".
  std::vector<Column> cols{{"Close", zeros}, {"close", d.columns[0]}, {"Adj_Close", d.columns[0]}};
  auto ref = find_reference_series(cols);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->column, "Adj_Close");
  EXPECT_EQ(ref->kind, SeriesKind::price);
  cols.pop_back();
  // With "Adj_Close" gone nothing is found, which proves that the usable "close" was never tried.
  EXPECT_FALSE(find_reference_series(cols));
  // The order of the candidate names decides, not the order of the columns: "Daily Return" stands
  // first here and still loses.
  std::vector<Column> returns{{"Daily Return", d.columns[0]}, {"pct-change", d.columns[0]}};
  EXPECT_EQ(find_reference_series(returns)->column, "pct-change") << "pctchange comes before dailyreturn";
}

TEST(ReferenceSeries, UsableNeedsNineInTenValidAndSomeVariation) {
  // A price of -1 is not valid, so 89 positive values in 100 fall just short of nine in ten, and
  // the 90th tips the balance.
  std::vector<double> v(100, -1.0);
  for (int i = 0; i < 89; ++i) v[i] = 1.0 + i;
  EXPECT_FALSE(usable(v, SeriesKind::price));
  v[89] = 90.0;
  EXPECT_TRUE(usable(v, SeriesKind::price));
  EXPECT_TRUE(usable(v, SeriesKind::log_return)) << "every finite value counts for log returns";
  // The ten prices of -1 are dropped before variation is judged, so they don't count as a second
  // value.
  for (int i = 0; i < 90; ++i) v[i] = 5.0;
  EXPECT_FALSE(usable(v, SeriesKind::price)) << "all kept values equal";
  // Both prices are valid and they differ, so it is their number that is too small.
  EXPECT_FALSE(usable(std::vector<double>{1, 2}, SeriesKind::price));
  // A return of -1 or less has no finite logarithm, so nothing is left to use.
  EXPECT_FALSE(usable(std::vector<double>{-1, -2, -3}, SeriesKind::return_));
}

TEST(ReferenceSeries, LogReturnsByKind) {
  // A log return needs two neighbouring prices. The first row has none before it, and the NaN
  // spoils its own row and the next one: 12 is not compared with 11 across the gap.
  const std::vector<double> prices{10, 11, kNaN, 12};
  auto logs = ReferenceSeries{"close", prices, SeriesKind::price}.log_returns();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_TRUE(std::isnan(logs[0]));
  EXPECT_EQ(logs[1], std::log(11.0 / 10.0));
  EXPECT_TRUE(std::isnan(logs[2]));
  EXPECT_TRUE(std::isnan(logs[3]));
  // 1 + 1e-17 rounds to 1 in a double, so log(1 + r) would give 0. A return of -1 would give minus
  // infinity and is turned into NaN.
  const std::vector<double> rets{1e-17, -1, 0.5};
  logs = ReferenceSeries{"ret", rets, SeriesKind::return_}.log_returns();
  EXPECT_EQ(logs[0], 1e-17) << "log1p keeps tiny returns";
  EXPECT_TRUE(std::isnan(logs[1]));
  EXPECT_EQ(logs[2], std::log1p(0.5));
}

TEST(DataIdentity, NegativeZeroAndNaNPayloadsHashAlike) {
  Data a = random_walk(300, 3);
  a.names = {"open", "volume"};  // no reference series: a prefix identity
  // The copy is made after the renaming, so the two sets differ in nothing but the cells written
  // below.
  Data b = a;
  a.columns[0][5] = 0.0;
  b.columns[0][5] = -0.0;
  a.columns[0][6] = kNaN;
  // This NaN has another bit pattern than kNaN, so hashing the raw bytes would tell the two sets
  // apart.
  b.columns[0][6] = std::bit_cast<double>(0xFFF8000000000123ULL);
  EXPECT_EQ(prefix_hash(a.view()), prefix_hash(b.view()));
  EXPECT_EQ(reference_bytes(a.columns[0]), reference_bytes(b.columns[0]));
  auto id = DataIdentity::create(a.view());
  EXPECT_EQ(id->kind, IdentityKind::prefix);
}

TEST(DataIdentity, PrefixMatchesOnlyTheSameLeadingRows) {
  Data d = random_walk(400, 4);
  d.names = {"open", "volume"};
  // The first 300 rows get a hash of their own, so a match with the full data has to come from the
  // rows.
  const Data first = d.rows(0, 300, testing::sha_of("first"));
  auto id = DataIdentity::create(first.view());
  ASSERT_EQ(id->kind, IdentityKind::prefix);
  auto verdict = [&](const Data& x) { return matches(*id, x.view(), nullptr)->match; };
  EXPECT_EQ(verdict(d), Match::same_data) << "rows appended after the covered ones";
  Data renamed = d;
  renamed.names[0] = "Open";
  EXPECT_EQ(verdict(renamed), Match::none);
  Data swapped = d;
  // Names and values move together: the same columns in another order are not the same prefix.
  std::swap(swapped.names[0], swapped.names[1]);
  std::swap(swapped.columns[0], swapped.columns[1]);
  EXPECT_EQ(verdict(swapped), Match::none);
  Data edited = d;
  // Row 299 is the last one covered, so this also checks that the hash reaches the end of the
  // prefix.
  edited.columns[1][299] += 1;
  EXPECT_EQ(verdict(edited), Match::none);
  EXPECT_EQ(verdict(d.rows(0, 299, d.sha)), Match::none) << "fewer rows than the identity covers";
}

TEST(DataIdentity, TolerantMatchesByCorrelation) {
  const Data d = random_walk(1000, 5);
  auto id = DataIdentity::create(d.view());
  ASSERT_EQ(id->kind, IdentityKind::tolerant);
  auto verdict = [&](const Data& x, RefLoader loader) { return matches(*id, x.view(), loader)->match; };

  // Re-exported with prices rounded to two decimals: same time stamps, another hash.
  Data rounded = d;
  // A new hash rules out a match by file, leaving the correlation of the log returns to decide.
  rounded.sha = testing::sha_of("rounded");
  for (double& p : rounded.columns[0]) p = std::round(p * 100) / 100;
  EXPECT_EQ(verdict(rounded, stored_ref(*id)), Match::tolerant);

  // Trimmed by 300 rows at the start: found through lag 300.
  EXPECT_EQ(verdict(d.rows(300, 1000, testing::sha_of("trimmed")), stored_ref(*id)), Match::tolerant);

  // Other prices on the same days are not the same data.
  Data other = random_walk(1000, 6);
  EXPECT_EQ(verdict(other, stored_ref(*id)), Match::none);

  // Without the stored reference only the time stamps can tell.
  EXPECT_EQ(verdict(other, [] { return std::optional<std::vector<double>>(); }), Match::same_data);
  // The trimmed rows carry the original hash and still don't match, because their time stamps
  // differ.
  EXPECT_EQ(verdict(d.rows(300, 1000, d.sha), [] { return std::optional<std::vector<double>>(); }), Match::none);
  EXPECT_EQ(matches(*id, other.view(), nullptr)->rows, 1000u);
}

TEST(DataIdentity, ExactMatchesOnlySmallDataOfTheSameFile) {
  const Data small = random_walk(100, 7);
  auto id = DataIdentity::create(small.view());
  EXPECT_EQ(matches(*id, small.view(), nullptr)->match, Match::same_data);
  Data moved = small;
  // The prefixed form is normalised before the comparison.
  moved.sha = "sha256:" + small.sha;
  EXPECT_EQ(matches(*id, moved.view(), nullptr)->match, Match::same_data);
  // An equal hash is not enough: 300 rows are past the size of exact identities.
  Data big = random_walk(300, 7);
  big.sha = small.sha;
  EXPECT_EQ(matches(*id, big.view(), nullptr)->match, Match::none);
}

TEST(DataIdentity, JsonReadsBackAndRefusesStrayMembers) {
  const Data d = random_walk(500, 8);
  auto id = DataIdentity::create(d.view());
  auto back = DataIdentity::from_json(*json::read(json_of(*id)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json_of(*back), json_of(*id));
  // The reference values are not part of the JSON, which is why matches takes a loader for them.
  EXPECT_FALSE(back->ref_log_returns);
  const std::string hex(64, 'b');
  struct Case {
    std::string text, error;
  };
  for (const Case& c : {
           Case{R"({"kind":"exact","rows":3,"dataset_sha256":")" + hex + R"(","extra":1})",
                "unknown field `extra`"},
           Case{R"({"kind":"exact","rows":3,"rows":3,"dataset_sha256":")" + hex + "\"}", "duplicate field `rows`"},
           Case{R"({"kind":"exact","dataset_sha256":")" + hex + "\"}", "missing field `rows`"},
           Case{R"({"kind":"fuzzy","rows":3,"dataset_sha256":")" + hex + "\"}", "unknown variant `fuzzy`"},
       }) {
    auto r = DataIdentity::from_json(*json::read(c.text));
    ASSERT_FALSE(r) << c.text;
    // The reader may add text around the reason, so only a part of the message is looked for.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // An optional member given as null reads the same as one left out.
  auto nulls = DataIdentity::from_json(
      *json::read(R"({"kind":"exact","rows":3,"dataset_sha256":")" + hex + R"(","ts_sha256":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->ts_sha256);
}

}  // namespace
}  // namespace qv::data_identity
