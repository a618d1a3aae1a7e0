// The family and links files of the same-data links, and the row-order probe.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <optional>
#include <random>

#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "testing/cc/unprivileged.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;

constexpr std::int64_t kDay = 86'400'000'000'000LL;

// The result holds spans into `d` and copies no prices, so `d` must outlive it. The nullopt stands
// for no symbol codes: all rows belong to one series.
value::Rows rows_of(const Data& d) {
  value::Rows r{d.times, {}, std::nullopt};
  for (std::size_t i = 0; i < d.names.size(); ++i) r.columns.push_back({d.names[i], d.columns[i]});
  return r;
}

std::string links_of(const fs::path& folder, const Data& d) {
  const fs::path p = folder / (d.sha + ".links");
  return fs::exists(p) ? testing::read_bytes(p) : "<none>";
}

TEST(SameData, FirstCommitWritesBothFilesAndLaterCommitsNothing) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const Data d = random_walk(300, 1);
  // The key goes in with its "sha256:" prefix here and bare further down; the files are named by
  // the bare hex in both cases.
  ASSERT_TRUE(store.link_same_data("sha256:" + d.sha, rows_of(d)));
  EXPECT_EQ(links_of(store.folder(), d), "");
  auto fam = same_data::read_fam(store.folder(), d.sha);
  ASSERT_TRUE(fam);
  ASSERT_EQ(fam->size(), 1u);
  EXPECT_EQ((*fam)[0].times, d.times);
  // Row 0 has no row before it, so its move is NaN; from row 1 on the entry holds the log of each
  // price over the previous one, taken from the first column.
  EXPECT_TRUE(std::isnan((*fam)[0].values[0]));
  EXPECT_DOUBLE_EQ((*fam)[0].values[1], std::log(d.columns[0][1] / d.columns[0][0]));

  // A later dataset of the same data does not revisit the earlier links.
  testing::write_bytes(store.folder() / (d.sha + ".links"), "kept");
  // All 300 rows again under a new key. The marker text "kept" would be lost if either of the next
  // two commits rewrote the first dataset's links, even though the second one commits that very
  // key again.
  const Data again = d.rows(0, 300, testing::sha_of("copy"));
  ASSERT_TRUE(store.link_same_data(again.sha, rows_of(again)));
  ASSERT_TRUE(store.link_same_data(d.sha, rows_of(d)));
  EXPECT_EQ(links_of(store.folder(), d), "kept");
  // Links point one way, from the later dataset to the earlier one.
  EXPECT_EQ(links_of(store.folder(), again), d.sha + "\n");
}

TEST(SameData, LinksTheSameDataUnderOtherShapesAndNotOtherData) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const Data base = random_walk(600, 2);
  const Data other = random_walk(600, 3);
  ASSERT_TRUE(store.link_same_data(base.sha, rows_of(base)));
  ASSERT_TRUE(store.link_same_data(other.sha, rows_of(other)));
  // The family file of `base` was already in the folder, so the empty text shows that a comparison
  // partner was there and did not match.
  EXPECT_EQ(links_of(store.folder(), other), "");

  // The last 400 days, as returns under another name.
  Data returns{testing::sha_of("returns"), {base.times.begin() + 200, base.times.end()}, {"ret"}, {{}}};
  // The return at row 200 uses the close of row 199, so all 400 rows carry a value and none is
  // lost at the cut.
  for (std::size_t i = 200; i < 600; ++i) returns.columns[0].push_back(base.columns[0][i] / base.columns[0][i - 1] - 1);
  ASSERT_TRUE(store.link_same_data(returns.sha, rows_of(returns)));
  EXPECT_EQ(links_of(store.folder(), returns), base.sha + "\n");

  // The same closes on time stamps that meet nothing: the rows' order alone
  // ties them, also with every move negated.
  Data moved = base.rows(300, 600, testing::sha_of("moved"));
  for (auto& t : moved.times) t += 100'000 * kDay;
  Data flipped = moved;
  flipped.sha = testing::sha_of("flipped");
  // log(1e4 / v) is a constant minus log(v), so each log move keeps its size and changes its sign.
  // No signs agree then, which scores |0 - 0.5| = 0.5, as much as full agreement.
  for (auto& v : flipped.columns[0]) v = 1e4 / v;
  ASSERT_TRUE(store.link_same_data(moved.sha, rows_of(moved)));
  ASSERT_TRUE(store.link_same_data(flipped.sha, rows_of(flipped)));
  // The file lists its keys in sorted order, one to a line, and the digests' order is not known
  // beforehand, so the expected text is sorted too.
  auto lines = [](std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& k : keys) out += k + "\n";
    return out;
  };
  EXPECT_EQ(links_of(store.folder(), moved), lines({base.sha, returns.sha}));
  // `moved` and `flipped` share their shifted time stamps as well as their rows; `other` stays out
  // of both lists.
  EXPECT_EQ(links_of(store.folder(), flipped), lines({base.sha, returns.sha, moved.sha}));
}

TEST(SameData, RefusesBadInputAndWritesNothing) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const Data d = random_walk(50, 4);
  // 64 characters of the right length, but upper case: keys are accepted in lower-case hex only.
  auto bad_sha = store.link_same_data("sha256:" + std::string(64, 'A'), rows_of(d));
  ASSERT_FALSE(bad_sha);
  EXPECT_EQ(bad_sha.error().variant(), JournalError::Variant::Invalid);
  value::Rows short_column = rows_of(d);
  // Narrowing the span leaves 49 values for 50 rows without touching `d`, which the last commit of
  // this test uses whole.
  short_column.columns[1].values = short_column.columns[1].values.first(49);
  auto bad_rows = store.link_same_data(d.sha, short_column);
  ASSERT_FALSE(bad_rows);
  EXPECT_EQ(bad_rows.error(), JournalError::invalid("every column and the symbol codes need one value per row"));
  EXPECT_FALSE(fs::exists(store.folder() / (d.sha + ".fam")));

  // The target is never created, so a lookup that follows the link, as fs::exists does, finds
  // nothing there. The refusal has to come from the link itself.
  fs::create_symlink(tmp / "elsewhere", store.folder() / (d.sha + ".links"));
  auto linked = store.link_same_data(d.sha, rows_of(d));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().variant(), JournalError::Variant::Unsafe);
}

TEST(SameData, AFailedReadOfTheFolderWritesNoLinks) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const Data a = random_walk(300, 5), b = random_walk(300, 6), c = random_walk(300, 7);
  ASSERT_TRUE(store.link_same_data(a.sha, rows_of(a)));
  // Mode bits do not hold root back, so the two denied reads below run through run_unprivileged,
  // and the tree is handed over first so that the denial comes from the chmod calls alone.
  testing::hand_to_nobody(tmp.path());
  ::chmod((store.folder() / (a.sha + ".fam")).c_str(), 0);
  // The lambda reports by text: an empty string is a pass, and anything else names the step that
  // went wrong.
  const std::string unreadable_fam = testing::run_unprivileged([&]() -> std::string {
    auto r = store.link_same_data(b.sha, rows_of(b));
    if (r) return "linked past an unreadable family file";
    if (r.error().variant() != JournalError::Variant::Io) return "wrong error: " + r.error().display();
    if (fs::exists(store.folder() / (b.sha + ".links"))) return "links written";
    return "";
  });
  EXPECT_EQ(unreadable_fam, "");
  ::chmod((store.folder() / (a.sha + ".fam")).c_str(), 0600);
  ::chmod(store.folder().c_str(), 0300);
  // Mode 0300 allows creating and opening names in the folder but not listing it. A links file
  // could therefore be written, which is what gives the exists check its meaning; the family file
  // is readable again by now, so only the listing can fail.
  const std::string unlistable = testing::run_unprivileged([&]() -> std::string {
    auto r = store.link_same_data(c.sha, rows_of(c));
    if (r) return "linked in a folder it cannot list";
    if (fs::exists(store.folder() / (c.sha + ".links"))) return "links written";
    return "";
  });
  EXPECT_EQ(unlistable, "");
  ::chmod(store.folder().c_str(), 0700);
  // Once readable again, the next commit links as usual.
  ASSERT_TRUE(store.link_same_data(b.sha, rows_of(b)));
  // The refused attempt left nothing that blocks a second one under the same key.
  EXPECT_EQ(links_of(store.folder(), b), "");
}

TEST(FamilyFile, OnlyExactFilesRead) {
  testing::TempDir tmp;
  const std::vector<same_data::Entry> entries{{{1, 2, 3}, {NAN, 0.5, -0.25}}, {{-5, 7}, {1, 2}}};
  const std::string good = same_data::encode(entries);
  // A 32-byte header, then for each entry 8 bytes for its length and 16 per row (time and value):
  // 48 for three rows, 32 for two.
  ASSERT_EQ(good.size(), 32u + 8 + 48 + 8 + 32);
  EXPECT_EQ(same_data::span_of(entries), (std::pair<std::int64_t, std::int64_t>{-5, 7}));
  auto back = same_data::decode(good);
  ASSERT_TRUE(back);
  // Only the second entry is compared whole: the first holds a NaN, which equals nothing, itself
  // included.
  EXPECT_EQ((*back)[1].values, entries[1].values);
  // With no entries the span is inverted, its low end above its high end, so it cannot be taken
  // for a real range.
  EXPECT_EQ(same_data::span_of({}), (std::pair<std::int64_t, std::int64_t>{INT64_MAX, INT64_MIN}));
  EXPECT_TRUE(same_data::decode(same_data::encode({})));

  // Overwrites eight bytes in place and keeps the length, so a refusal comes from the field's
  // value and not from the file's size.
  auto patched = [&](std::size_t at, std::int64_t v) {
    std::string s = good;
    std::memcpy(s.data() + at, &v, 8);
    return s;
  };
  // Offset 8 holds the entry count and 16 the earliest time, which is -5. Offset 48 is the second
  // time of the first entry (32 + 8 + 8); writing 1 there repeats the time before it, so equal
  // times are refused too. An entry without rows is refused although a file without entries
  // decodes.
  const std::vector<std::pair<const char*, std::string>> bad{
      {"header span", patched(16, -6)},
      {"entry of n = 0", same_data::encode(std::vector<same_data::Entry>{{{}, {}}})},
      {"times not increasing", patched(48, 1)},
      {"a trailing byte", good + "x"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"wrong magic", "QNFAM\0\0\1" + good.substr(8)},
      {"more entries than held", patched(8, 3)},
  };
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(same_data::decode(bytes)) << name;

  const std::string key(64, 'a');
  testing::write_bytes(tmp / (key + ".fam"), good);
  testing::write_bytes(tmp / (std::string(64, 'A') + ".fam"), good);
  testing::write_bytes(tmp / (key + ".links"), "");
  testing::write_bytes(tmp / (std::string(63, 'b') + ".fam"), good);
  // Upper-case hex, 63 characters and another suffix each keep a file out of the list.
  EXPECT_EQ(same_data::shas_with(tmp.path(), ".fam"), std::vector<std::string>{key});
  EXPECT_TRUE(same_data::read_fam(tmp.path(), key));
  // A folder that does not exist counts as one without files, unlike one that exists and cannot be
  // listed.
  EXPECT_TRUE(same_data::shas_with(tmp / "missing", ".fam").empty());
}

TEST(FamilyFile, EntriesAreCutEvenlyToTheLimit) {
  // Four symbols of 400,000 rows, the rows of symbols 0 and 1 interleaved;
  // symbol 2 is flat, so it has no reference series and takes no share.
  const std::size_t per = 400'000;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> codes;
  std::vector<double> close;
  // 7 and 13 share no factor, so neighbouring prices always differ: symbol 0 runs 100, 107, 101,
  // and so on. Only symbol 2 is flat.
  auto price = [](std::uint32_t s, std::size_t i) { return s == 2 ? 50.0 : 100 + static_cast<double>((i * 7 + s) % 13); };
  for (std::size_t i = 0; i < per; ++i)
    for (std::uint32_t s : {0u, 1u}) {
      times.push_back(static_cast<std::int64_t>(i));
      codes.push_back(s);
      close.push_back(price(s, i));
    }
  for (std::uint32_t s : {2u, 3u})
    for (std::size_t i = 0; i < per; ++i) {
      times.push_back(static_cast<std::int64_t>(i));
      codes.push_back(s);
      close.push_back(price(s, i));
    }
  auto entries = same_data::family_entries({times, {{"close", close}}, codes});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  const std::uint32_t kept[] = {0, 1, 3};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& e = (*entries)[k];
    // The limit is split among the three series that remain, not the four symbols. This needs
    // kMaxValues / 3 to be no more than the 400,000 rows of each symbol.
    ASSERT_EQ(e.times.size(), same_data::kMaxValues / 3);
    ASSERT_EQ(e.values.size(), e.times.size());
    EXPECT_TRUE(std::isnan(e.values[0]));
    for (std::size_t i = 1; i < e.times.size(); i += 997) {
      // Time equals row number within a symbol, so this shows that the cut keeps the earliest rows
      // and drops the tail.
      EXPECT_EQ(e.times[i], static_cast<std::int64_t>(i));
      EXPECT_EQ(e.values[i], std::log(price(kept[k], i) / price(kept[k], i - 1))) << k << " " << i;
    }
  }
  // Under the limit every value stays.
  auto few = same_data::family_entries({std::span(times).first(2000), {{"close", std::span(close).first(2000)}},
                                        std::span(codes).first(2000)});
  ASSERT_TRUE(few);
  // The first 2000 rows are the interleaved part, 1000 each of symbols 0 and 1.
  ASSERT_EQ(few->size(), 2u);
  EXPECT_EQ((*few)[1].times.size(), 1000u);
}

// The file written in pieces is the file encoded whole, byte for byte: at
// the limit (entries cut), under it, with a symbol that has no reference
// series, with rows out of time order, and with no symbol at all.
TEST(FamilyFile, PiecesMakeTheFileEncodedWhole) {
  struct Case {
    const char* name;
    std::size_t symbols, per;
    bool shuffled;
  };
  // 998 symbols with a reference series times 2520 rows is about 2.5 million values, over the
  // limit; 299 times 1500 is 448,500, about 7 MB at 16 bytes a row, which takes several pieces
  // without a cut.
  const Case cases[] = {{"cut to the limit", 999, 2520, false},
                        {"many pieces under the limit", 300, 1500, false},
                        {"one piece", 3, 50, false},
                        {"rows out of time order", 40, 700, true},
                        {"no rows", 0, 0, false}};
  for (const auto& c : cases) {
    std::vector<std::int64_t> times;
    std::vector<std::uint32_t> codes;
    std::vector<double> close;
    std::mt19937_64 rng(c.symbols);
    for (std::uint32_t s = 0; s < c.symbols; ++s) {
      double p = 100;
      for (std::size_t i = 0; i < c.per; ++i) {
        // Each step lies between -1% and +0.99%; the seed is the symbol count, so a case gives the
        // same prices on every run.
        p *= 1 + static_cast<double>(rng() % 200) / 10'000 - 0.01;
        times.push_back(static_cast<std::int64_t>(i) * kDay + s);
        codes.push_back(s);
        close.push_back(s == 1 ? 50.0 : p);  // symbol 1 is flat: no reference series
      }
    }
    if (c.shuffled)
      for (std::size_t i = times.size(); i > 1; --i) {
        // Time, code and close are swapped with the same j, so rows change places but stay whole,
        // and symbols end up mixed as well as out of time order.
        const std::size_t j = rng() % i;
        std::swap(times[i - 1], times[j]);
        std::swap(codes[i - 1], codes[j]);
        std::swap(close[i - 1], close[j]);
      }
    const value::Rows rows{times, {{"close", close}}, codes};
    auto entries = same_data::family_entries(rows);
    ASSERT_TRUE(entries) << c.name;
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    ASSERT_TRUE(same_data::family_pieces(rows, [&](std::string_view piece) {
      // The piece is only a view, so its bytes are copied out during the call. The return value
      // says whether to go on; counting up from zero, it is always true here.
      joined += piece;
      largest = std::max(largest, piece.size());
      return ++pieces > 0;
    })) << c.name;
    EXPECT_EQ(joined, same_data::encode(*entries)) << c.name;
    // However long the file gets, no piece may exceed 2 MiB.
    EXPECT_LE(largest, std::size_t{2} << 20) << c.name;
    if (c.symbols == 999) {
      EXPECT_GT(pieces, 8u) << c.name;
    }
  }
  // A piece that cannot be written ends it there; refused rows make none.
  const std::vector<std::int64_t> times{1, 2, 3, 4, 5};
  const std::vector<double> close{1, 2, 3, 4, 5};
  std::size_t calls = 0;
  EXPECT_FALSE(same_data::family_pieces({times, {{"close", close}}, std::nullopt}, [&](std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1u);
  // Four closes for five times are refused before the callback runs, so `calls` still holds the 1
  // from the block above.
  EXPECT_FALSE(same_data::family_pieces({times, {{"close", std::span(close).first(4)}}, std::nullopt},
                                        [&](std::string_view) { return ++calls > 0; }));
  EXPECT_EQ(calls, 1u);
}

TEST(RowOrder, OffsetsAndTheOverlapTheyNeed) {
  std::mt19937_64 rng(8);
  std::normal_distribution<double> move(0, 1);
  std::vector<double> x(1000);
  for (double& v : x) v = move(rng);
  auto whole = row_order::Cand::create(x);
  auto tail = row_order::Cand::create({x.begin() + 300, x.end()});
  ASSERT_TRUE(whole && tail);
  std::vector<row_order::Offset> best;
  row_order::slide(*whole, *tail, false, best);
  ASSERT_FALSE(best.empty());
  // Offset j pairs position k of the first series with k + j of the second: position 300 of
  // `whole` is position 0 of `tail`, hence -300. All signs agree there, so the score is |1 - 0.5|.
  EXPECT_EQ(best[0].offset, -300);
  EXPECT_DOUBLE_EQ(best[0].score, 0.5);
  EXPECT_TRUE(row_order::line_up(*whole, *tail));
  EXPECT_TRUE(row_order::line_up(*tail, *whole));

  // Equal lengths at offset 0 need 20 positions; otherwise 250.
  auto short_a = row_order::Cand::create({x.begin(), x.begin() + 30});
  auto short_b = row_order::Cand::create({x.begin(), x.begin() + 30});
  auto shorter = row_order::Cand::create({x.begin(), x.begin() + 29});
  EXPECT_TRUE(row_order::line_up(*short_a, *short_b));
  EXPECT_FALSE(row_order::line_up(*short_a, *shorter));
  // The names give the lengths: 1000 - 751 = 249 values can never overlap in 250 positions, while
  // 250 values just do.
  auto from_249 = row_order::Cand::create({x.begin() + 751, x.end()});
  auto from_250 = row_order::Cand::create({x.begin() + 750, x.end()});
  EXPECT_FALSE(row_order::line_up(*whole, *from_249));
  EXPECT_TRUE(row_order::line_up(*whole, *from_250));

  EXPECT_FALSE(row_order::Cand::create(std::vector<double>(19, 1.0)));
  // 99 known values are enough in number; what they lack is any variation.
  std::vector<double> flat(100, 2.0);
  flat[0] = NAN;
  EXPECT_FALSE(row_order::Cand::create(flat));
}

// The score of one lag as the slide's definition reads, bit by bit.
std::optional<double> score_by_definition(const row_order::Cand& a, const row_order::Cand& b, std::int64_t j) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  // Only the first 4096 positions of `a` are scored, while the overlap below is measured on the
  // full lengths. Swapping `a` and `b` can therefore change the score for long series.
  const std::int64_t scored = std::min<std::int64_t>(la, 4096);
  if (j < 1 - scored || j > lb - 1) return std::nullopt;
  auto bit = [](const std::vector<std::uint64_t>& w, std::int64_t k) { return (w[k / 64] >> (k % 64)) & 1; };
  // The positions of `a` that have a partner in `b`. For lengths 1000 and 700 at j = -300 they run
  // from 300 to 1000, so 700 overlap and max(250, 70) = 250 are needed.
  const std::int64_t s = std::max<std::int64_t>(0, -j), e = std::max(s, std::min(la, lb - j));
  const std::int64_t need = j == 0 && la == lb ? 20
                                               : std::max<std::int64_t>(250, static_cast<std::int64_t>(std::ceil(
                                                                                 0.1 * static_cast<double>(std::min(la, lb)))));
  if (e - s < need) return std::nullopt;
  std::int64_t w = 0, v = 0;
  for (std::int64_t k = 0; k < scored; ++k) {
    // Pairs with an unknown side count neither for nor against, though their positions did count
    // toward the overlap.
    if (k + j < 0 || k + j >= lb || !bit(a.known, k) || !bit(b.known, k + j)) continue;
    ++w;
    v += bit(a.positive, k) == bit(b.positive, k + j);
  }
  if (w < 20) return std::nullopt;
  // Distance from chance in either direction: 75 of 100 and 25 of 100 both score 0.25 and stay,
  // while 60 of 100 scores 0.1 and is dropped.
  const double score = std::abs(static_cast<double>(v) / static_cast<double>(w) - 0.5);
  if (score < 0.2) return std::nullopt;
  return score;
}

// The slide as its definition reads, at every lag.
void slide_by_definition(const row_order::Cand& a, const row_order::Cand& b, bool swapped,
                         std::vector<row_order::Offset>& best) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  for (std::int64_t j = 1 - std::min<std::int64_t>(la, 4096); j <= lb - 1; ++j) {
    const auto score = score_by_definition(a, b, j);
    if (!score) continue;
    // A swapped run sees the shift from the other side, so its sign is turned back: the -300 of
    // one direction is +300 in the other, and both must be stored as one offset.
    const std::int64_t offset = swapped ? -j : j;
    if (std::any_of(best.begin(), best.end(), [&](const auto& o) { return o.offset == offset; })) continue;
    best.push_back({*score, offset});
    // Sorting and cutting to three happen at each insertion, not once at the end, because the
    // duplicate check looks only at what is still listed. The stable sort leaves the offset found
    // first ahead on equal scores.
    if (best.size() >= 2) {
      std::stable_sort(best.begin(), best.end(), [](const auto& x, const auto& y) { return x.score > y.score; });
      if (best.size() > 3) best.resize(3);
    }
  }
}

TEST(RowOrder, SlideCountsEveryLagAsTheDefinitionDoes) {
  std::mt19937_64 rng(21);
  std::normal_distribution<double> move(0, 1);
  auto series = [&](std::size_t n) {
    std::vector<double> x(n);
    for (double& v : x) v = move(rng);
    return x;
  };
  const std::vector<double> base = series(5000);
  auto part = [&](std::size_t from, std::size_t to) {
    return std::vector<double>(base.begin() + from, base.begin() + to);
  };
  std::vector<double> flipped = part(0, 2600), gappy = part(300, 2900), noisy = part(0, 1200);
  for (double& v : flipped) v = -v;
  // Odd positions get zero and even ones NaN, in turn: 3, 20, 37, and so on.
  for (std::size_t i = 3; i < gappy.size(); i += 17) gappy[i] = i % 2 ? 0.0 : NAN;
  // With noise of 0.9 on moves of 1, about 77% of the signs still agree, a score near 0.27, not
  // far above the 0.2 cut.
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += 0.9 * move(rng);
  // Unknown values on both sides beyond what is cheaper to pair one by one.
  std::vector<double> zeros_a = part(0, 2520), zeros_b = part(200, 2520);
  for (std::size_t i = 0; i < zeros_a.size(); i += 3) zeros_a[i] = 0.0;
  for (std::size_t i = 1; i < zeros_b.size(); i += 4) zeros_b[i] = NAN;
  // Chance agreement over a's first half, equal signs after it: a lag the
  // count may drop early only by a bound that holds.
  std::vector<double> late = series(1300);
  // At lag 0 about 650 of the first 1300 signs agree by chance and all of the last 1220, so some
  // 1870 of 2520, a score near 0.24 that shows only late in the count.
  late.insert(late.end(), base.begin() + 1300, base.begin() + 2520);
  struct Pair {
    const char* shape;
    std::vector<double> a, b;
  };
  const Pair pairs[] = {
      {"unrelated", series(2520), series(2520)},
      {"trimmed by 300", part(0, 2520), part(300, 2520)},
      {"sign-flipped", part(0, 2600), flipped},
      {"zeros and gaps", part(0, 2520), gappy},
      {"many unknowns on both sides", zeros_a, zeros_b},
      {"agreement near the band", part(0, 1200), noisy},
      {"agreeing only late in the window", part(0, 2520), late},
      {"longer than 4096", part(0, 5000), part(700, 4900)},
      {"short and odd", part(10, 83), part(0, 100)},
      {"equal lengths at offset 0", part(0, 30), part(0, 30)},
  };
  for (const auto& p : pairs) {
    auto a = row_order::Cand::create(p.a);
    auto b = row_order::Cand::create(p.b);
    ASSERT_TRUE(a && b) << p.shape;
    // Both directions into one list, as line_up fills it.
    std::vector<row_order::Offset> got, want;
    row_order::slide(*a, *b, false, got);
    row_order::slide(*b, *a, true, got);
    // The same order of directions as above, since equal scores and repeated offsets are settled
    // by which came first.
    slide_by_definition(*a, *b, false, want);
    slide_by_definition(*b, *a, true, want);
    EXPECT_EQ(got, want) << p.shape;
    const bool lined_up = row_order::line_up(*a, *b);
    EXPECT_EQ(lined_up, row_order::line_up(*a, *b, row_order::Shifted::of(*b))) << p.shape;
    // One lag at a time, and the list restricted to a set of offsets: with
    // every offset it is the full list; with a few, those alone count.
    const auto la = static_cast<std::int64_t>(a->values.size()), lb = static_cast<std::int64_t>(b->values.size());
    std::vector<std::int64_t> every;
    // Starts at 1 - la even when `a` is longer than 4096: the offsets below the forward slide's
    // first lag are reached by the swapped one.
    for (std::int64_t j = 1 - la; j <= lb - 1; ++j) {
      every.push_back(j);
      // The definition walks the whole window for each lag, so only every seventh is checked, plus
      // the lags around the -300 trim, which is no multiple of seven.
      if (j % 7 == 0 || (j >= -310 && j <= -290)) {
        EXPECT_EQ(row_order::lag_score(*a, *b, j), score_by_definition(*a, *b, j)) << p.shape << " " << j;
      }
    }
    EXPECT_EQ(row_order::line_up_at(*a, *b, every), lined_up) << p.shape;
    if (lined_up && !want.empty()) {
      const std::int64_t d = want.front().offset;
      EXPECT_TRUE(row_order::line_up_at(*a, *b, std::vector<std::int64_t>{d - 1, d, d + 1})) << p.shape;
      // Restricting the offsets to one 1000 rows away from the best must not fall back on the true
      // one.
      EXPECT_FALSE(row_order::line_up_at(*a, *b, std::vector<std::int64_t>{d + 1000})) << p.shape;
    }
  }
}

TEST(RowOrder, PhasesShiftTheBits) {
  const std::vector<std::uint64_t> w{0x8000000000000001ULL, 0x3ULL};
  const auto ph = row_order::Phases::of(w);
  ASSERT_EQ(ph.by_shift.size(), 64u);
  // Word i at shift s begins at bit 64 * (i - 1) + s of `w`, with zeros outside it. At shift 0
  // that is `w` between two zero words, which let a reader run off either end.
  EXPECT_EQ(ph.by_shift[0], (std::vector<std::uint64_t>{0, w[0], w[1], 0}));
  // Shift 1: word 1 starts at bit 1 of w, so w's bit 64 lands at 62.
  EXPECT_EQ(ph.by_shift[1][1], (w[0] >> 1) | (w[1] << 63));
  // Begins one bit before `w`, so bit 0 is padding and the rest is the start of w[0]; word 3 at
  // this shift begins past the last bit and is all zero.
  EXPECT_EQ(ph.by_shift[63][0], w[0] << 1);
  EXPECT_EQ(ph.by_shift[63][3], 0u);
}

}  // namespace
}  // namespace qv
