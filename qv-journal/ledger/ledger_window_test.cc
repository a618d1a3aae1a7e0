#include "qv-journal/ledger/ledger_window.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::trial;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Ledger {
  testing::TempDir tmp;
  fs::path folder = tmp / "ledger";
  LedgerStore store{folder};
  Data data;
  std::string id;

  explicit Ledger(Data d) : data(std::move(d)) {
    auto rec = store.record_tagged(data.view(), trial(1), {}, {});
    EXPECT_TRUE(rec) << rec.error().display();
    id = rec->ledger;
  }
  data_identity::DataIdentity identity() const { return *LedgerStore::read_open(folder, id); }
  fs::path win() const { return folder / (id + ".win"); }
  std::vector<double> window() const { return std::get<std::vector<double>>(window::load(folder, id, identity())); }
  std::vector<double> ref() const { return *LedgerStore::load_ref(folder, id, identity()); }
  void write_window(std::span<const double> values) const {
    testing::write_bytes(win(), window::file_bytes(id, identity(), values));
    ::chmod(win().c_str(), 0600);
  }
};

bool same_values(std::span<const double> a, std::span<const double> b) {
  return data_identity::reference_bytes(a) == data_identity::reference_bytes(b);
}

TEST(LedgerWindow, DamagedWindowsAreNeitherUsedNorRewritten) {
  Ledger l(random_walk(400, 1));
  const std::vector<double> values(250, 0.001);
  l.write_window(values);
  EXPECT_TRUE(std::holds_alternative<std::vector<double>>(window::load(l.folder, l.id, l.identity())));

  // Made for another ledger id.
  testing::write_bytes(l.win(), window::file_bytes(l.id + "-2", l.identity(), values));
  EXPECT_TRUE(std::holds_alternative<window::Damaged>(window::load(l.folder, l.id, l.identity())));
  // One value byte changed.
  std::string bytes = window::file_bytes(l.id, l.identity(), values);
  bytes[100] ^= 1;
  testing::write_bytes(l.win(), bytes);
  EXPECT_TRUE(std::holds_alternative<window::Damaged>(window::load(l.folder, l.id, l.identity())));
  // 249 values.
  testing::write_bytes(l.win(), window::file_bytes(l.id, l.identity(), std::vector<double>(249, 0.001)));
  EXPECT_EQ(fs::file_size(l.win()), 2040u);
  EXPECT_TRUE(std::holds_alternative<window::Damaged>(window::load(l.folder, l.id, l.identity())));

  // Grown data would extend a good window; a damaged one stays as it is.
  testing::write_bytes(l.win(), bytes);
  Data grown = random_walk(500, 1);
  ASSERT_TRUE(LedgerStore::follow(l.folder, l.id, grown.view()));
  EXPECT_EQ(testing::read_bytes(l.win()), bytes);
}

TEST(LedgerWindow, NoWindowWithoutAnExactIdentityOrWithoutALineup) {
  Ledger l(random_walk(400, 2));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(window::load(l.folder, l.id, l.identity())));
  auto none = data_identity::window_lineup(l.ref(), l.data.rows(0, 249, l.data.sha).view());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  Data no_ref = l.data;
  no_ref.names = {"open", "volume"};
  EXPECT_FALSE(*data_identity::window_lineup(l.ref(), no_ref.view()));
  Data bad = l.data;
  bad.columns[1].pop_back();
  EXPECT_FALSE(data_identity::window_lineup(l.ref(), bad.view()));
}

TEST(LedgerWindow, FollowingFillsGapsAndNewRowsButKeepsStoredValues) {
  const Data full = random_walk(800, 3);
  // The ledger was made from rows 3..403; its window starts there.
  Ledger l(full.rows(3, 403, testing::sha_of("middle")));
  const std::vector<double> ref = l.ref();

  // The same data again changes nothing.
  ASSERT_TRUE(l.store.record_tagged(l.data.view(), trial(2), {}, {}));
  EXPECT_FALSE(fs::exists(l.win()));

  // One more row at the end: the window is the reference and one value.
  ASSERT_TRUE(l.store.record_tagged(full.rows(3, 404, testing::sha_of("plus one")).view(), trial(3), {}, {}));
  auto w = l.window();
  ASSERT_EQ(w.size(), ref.size() + 1);
  EXPECT_TRUE(same_values(std::span(w).first(ref.size()), ref));

  // Data from row 0: three values before position 0 (lag -3).
  ASSERT_TRUE(l.store.record_tagged(full.rows(0, 404, testing::sha_of("from zero")).view(), trial(4), {}, {}));
  w = l.window();
  ASSERT_EQ(w.size(), ref.size() + 4);
  auto logs = data_identity::ReferenceSeries{"close", full.columns[0], data_identity::SeriesKind::price}.log_returns();
  EXPECT_TRUE(std::isnan(w[0])) << "row 0 has no return";
  EXPECT_EQ(w[1], logs[1]);
  EXPECT_EQ(w[2], logs[2]);
  EXPECT_EQ(w[3], logs[3]) << "the stored series' first value was a gap, which the new data fills";
  EXPECT_EQ(w[4], ref[1]);
}

TEST(LedgerWindow, AGapInTheBaseTakesTheNewValueAFiniteOneStays) {
  const Data d = random_walk(400, 4);
  Ledger l(d);
  std::vector<double> base = l.ref();
  base[10] = kNaN;
  base[20] *= 1.001;  // differs from the data, yet stays
  l.write_window(base);
  Data grown = random_walk(401, 4);
  auto lined = data_identity::window_lineup(base, grown.view());
  ASSERT_TRUE(lined && *lined);
  EXPECT_EQ((*lined)->lag, 0);
  ASSERT_TRUE(LedgerStore::follow(l.folder, l.id, grown.view()));
  auto w = l.window();
  ASSERT_EQ(w.size(), 401u);
  EXPECT_EQ(w[10], l.ref()[10]);
  EXPECT_EQ(w[20], base[20]);
  EXPECT_NE(w[20], l.ref()[20]);
}

TEST(LedgerWindow, AFullWindowDropsItsOldestValues) {
  const Data d = random_walk(data_identity::kMaxRows + 10, 5);
  Ledger l(d.rows(0, data_identity::kMaxRows, testing::sha_of("capped")));
  ASSERT_TRUE(LedgerStore::follow(l.folder, l.id, d.view()));
  auto w = l.window();
  ASSERT_EQ(w.size(), data_identity::kMaxRows);
  const std::vector<double> ref = l.ref();
  EXPECT_TRUE(same_values(std::span(w).first(data_identity::kMaxRows - 10), std::span(ref).subspan(10)));
}

TEST(LedgerWindow, AMemoWritesTheWindowsFollowingWithoutOneWrites) {
  // Data longer than a window: each following moves the window to the
  // data's other end, so a session keeps making the same two files.
  const Data d = random_walk(data_identity::kMaxRows + 10, 5);
  Ledger l(d.rows(0, data_identity::kMaxRows, testing::sha_of("capped")));
  window::Memo memo;
  std::vector<std::string> written;
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(LedgerStore::follow(l.folder, l.id, d.view(), &memo));
    written.push_back(testing::read_bytes(l.win()));
  }
  // The next one comes from memory: the same folder followed without one.
  const fs::path twin = l.tmp / "twin";
  fs::copy(l.folder, twin);
  ASSERT_TRUE(LedgerStore::follow(l.folder, l.id, d.view(), &memo));
  ASSERT_TRUE(LedgerStore::follow(twin, l.id, d.view()));
  written.push_back(testing::read_bytes(l.win()));
  EXPECT_TRUE(written[3] == testing::read_bytes(twin / (l.id + ".win")));
  for (int n = 1; n < 4; ++n) EXPECT_FALSE(written[n] == written[n - 1]) << "the window moved at " << n;
  EXPECT_TRUE(written[2] == written[0] && written[3] == written[1]);
}

TEST(LedgerWindow, TheWindowFindsDataTheReferenceNoLongerOverlaps) {
  const Data full = random_walk(1000, 6);
  Ledger l(full.rows(0, 400, testing::sha_of("first 400")));
  // Rows 600 to 1000 share no row with the stored 400.
  const Data late = full.rows(600, 1000, testing::sha_of("late"));
  EXPECT_FALSE(*LedgerStore::find(l.folder, late.view()));
  // Recording the grown file extends the window over all 1000 rows...
  auto grown = l.store.record_tagged(full.view(), trial(2), {}, {});
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->ledger, l.id);
  EXPECT_EQ(l.window().size(), 1000u);
  // ...so the late rows now find the ledger and its count carries over.
  auto late_rec = l.store.record_tagged(late.view(), trial(3), {}, {});
  ASSERT_TRUE(late_rec);
  EXPECT_EQ(late_rec->ledger, l.id);
  EXPECT_EQ(late_rec->trials, 3u);
}

}  // namespace
}  // namespace qv
