// The links files the same-data links write, against what the family test
// and the full count of the row-order test make of each earlier dataset,
// and the comparisons worked out ahead of a commit.
#include <gtest/gtest.h>

#include <algorithm>

#include "qv-journal/ledger/copy_corpus.h"
#include "qv-journal/ledger/family_probe.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/row_order.h"
#include "qv-journal/ledger/same_data_ahead.h"
#include "qv-journal/ledger/ledger_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace testing::corpus;

struct Named {
  std::string sha;
  Dataset data;
};

// Five symbols of one market: the original, copies of it that only the
// row-order test can see (other time stamps), and unrelated data.
std::vector<Named> datasets() {
  const Closes m = market({5, 2 * 2520, 0}, 41);
  const Closes original = rows_of(m, 0, 2520);
  std::vector<Named> out;
  auto add = [&](const char* name, const Closes& closes, std::int64_t first_day) {
    out.push_back({testing::sha_of(name), dataset(closes, first_day)});
  };
  add("original", original, 0);
  add("unrelated", market({5, 2520, 0}, 42), 0);
  add("shifted, other dates", copy_of(rows_of(m, 300, 2820), {}, 1), 40'000);
  add("negated, other dates", copy_of(original, {.negated = true}, 2), 60'000);
  add("same dates, re-exported", copy_of(original, {.digits = 6}, 3), 0);
  add("later rows of the market", rows_of(m, 2520, 5040), 0);
  return out;
}

// The links file as the family test and the full count would write it.
std::string by_full_count(const fs::path& folder, const Named& d, std::span<const std::string> earlier) {
  const value::Rows rows = d.data.rows();
  auto family = data_identity::FamilyProbe::create(rows);
  auto probe = row_order::RowProbe::create(rows);
  EXPECT_TRUE(family && probe);
  std::string links;
  for (const auto& key : earlier) {
    auto entries = same_data::read_fam(folder, key);
    if (!entries) continue;
    std::vector<data_identity::Member> members;
    for (const auto& e : *entries) members.push_back({e.times, e.values});
    if (family->join(members) || probe->links_by_full_count(*entries)) links += key + "\n";
  }
  return links;
}

std::string own_family(const Named& d) { return same_data::encode(*same_data::family_entries(d.data.rows())); }

std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(SameDataFiles, EveryLinksFileIsWhatTheFullCountWouldWrite) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const auto all = datasets();
  std::vector<std::string> before;
  std::size_t linked = 0;
  for (const auto& d : all) {
    // What is there before this dataset's own family file is written.
    const std::string expected = by_full_count(store.folder(), d, sorted(before));
    ASSERT_TRUE(store.link_same_data(d.sha, d.data.rows()));
    EXPECT_EQ(testing::read_bytes(store.folder() / (d.sha + ".links")), expected) << d.sha;
    linked += std::count(expected.begin(), expected.end(), '\n');
    before.push_back(d.sha);
  }
  // The copies link to the original and to each other (1 + 2 + 3), and the
  // market's later rows to the shifted copy, whose last 300 rows they hold.
  EXPECT_EQ(linked, 7u);
}

TEST(SameDataFiles, VerdictsMadeAheadAreTakenWhereTheirFamilyFilesAreUnchanged) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "ledger");
  const auto all = datasets();
  const Named &original = all[0], &unrelated = all[1], &shifted = all[2], &negated = all[3];
  for (const Named* d : {&original, &unrelated}) ASSERT_TRUE(store.link_same_data(d->sha, d->data.rows()));

  std::atomic<bool> stop{false};
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store.folder())) names.push_back(e.path().filename().string());
    return sorted(names);
  };
  const auto before = files();
  auto ahead = same_data::work_ahead(store.folder(), shifted.sha, shifted.data.rows(), stop);
  ASSERT_TRUE(ahead);
  // Its own family file is not yet in the folder.
  EXPECT_TRUE(ahead->staged_family || ahead->family);
  EXPECT_EQ(files(), before);
  ASSERT_EQ(ahead->verdicts.size(), 2u);
  for (const auto& v : ahead->verdicts) EXPECT_EQ(v.linked, v.key == original.sha) << v.key;

  // A verdict on a family file still the same is taken as it is (here one
  // made up: "unrelated" is said to link); one whose file was replaced, and
  // a dataset that came after, are compared at the commit.
  for (auto& v : ahead->verdicts) v.linked = v.key == unrelated.sha;
  const std::string original_fam = testing::read_bytes(store.folder() / (original.sha + ".fam"));
  fs::remove(store.folder() / (original.sha + ".fam"));
  testing::write_bytes(store.folder() / (original.sha + ".fam"), original_fam);
  ASSERT_TRUE(store.link_same_data(negated.sha, negated.data.rows()));
  ASSERT_TRUE(store.link_same_data(shifted.sha, shifted.data.rows(), &*ahead));
  std::string expected;
  for (const auto& key : sorted({original.sha, unrelated.sha, negated.sha})) expected += key + "\n";
  EXPECT_EQ(testing::read_bytes(store.folder() / (shifted.sha + ".links")), expected);
  // Its family file, staged ahead, is the one the commit makes.
  EXPECT_EQ(testing::read_bytes(store.folder() / (shifted.sha + ".fam")), own_family(shifted));

  // Nothing ahead for a dataset linked before, nor once asked to stop; the
  // verdicts of another dataset are not taken.
  EXPECT_FALSE(same_data::work_ahead(store.folder(), shifted.sha, shifted.data.rows(), stop));
  const Named& reexported = all[4];
  stop = true;
  EXPECT_FALSE(same_data::work_ahead(store.folder(), reexported.sha, reexported.data.rows(), stop));
  stop = false;
  auto for_other = same_data::work_ahead(store.folder(), reexported.sha, reexported.data.rows(), stop);
  ASSERT_TRUE(for_other);
  for (auto& v : for_other->verdicts) v.linked = false;
  const Named& later = all[5];
  ASSERT_TRUE(store.link_same_data(later.sha, later.data.rows(), &*for_other));
  EXPECT_EQ(testing::read_bytes(store.folder() / (later.sha + ".links")), shifted.sha + "\n");
  EXPECT_EQ(testing::read_bytes(store.folder() / (later.sha + ".fam")), own_family(later));
}

}  // namespace
}  // namespace qv
