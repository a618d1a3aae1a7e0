// Counting the ledgers' trials seen on the visible data of slice families.
#include <gtest/gtest.h>

#include <cmath>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/vault_fixture.h"
#include "qv-sys/sha256.h"

namespace qv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Data;
using testing::random_walk;
using testing::sample_record;
using testing::trial;

constexpr std::string_view kRefs = "QNREFS\0\1refs";
const std::string kF1(32, '1'), kF2(32, '2'), kF3(32, '3');

// Gives each test a vault and a ledger folder under the same throwaway home. The tests put trials
// into ledgers, store slices or pass a record directly, and compare what n_seen_with returns.
class SeenTest : public testing::VaultHome {
 protected:
  fs::path ledgers() const { return base() / "ledger"; }
  LedgerStore store() const { return LedgerStore(ledgers()); }

  // A first-sight record over the data's bars, held back from bar 200 on.
  static SliceRecord record_of(const Data& d, const std::string& id) {
    SliceRecord r = sample_record(id, 1);
    // Bar 200 is the first held-back one, so in a walk of 400 bars the visible part is bars 0 to
    // 199.
    r.boundary_ns = d.times[200];
    r.series.ts_ns = d.times;
    // The first bar has no earlier price and so no return. Starting with an empty entry keeps
    // ref_returns as long as ts_ns.
    r.series.ref_returns = {std::nullopt};
    for (std::size_t i = 1; i < d.times.size(); ++i)
      r.series.ref_returns.emplace_back(std::log(d.columns[0][i] / d.columns[0][i - 1]));
    // write_slice refuses a record whose refs_sha256 is not the hash of the refs it is given.
    r.refs_sha256 = sys::sha256_hex(kRefs);
    return r;
  }
  void put_slice(const Vault& v, const Data& d, const std::string& id, std::vector<std::string> families) {
    // The data copy can be just "x", because counting works from the series in the record and does
    // not read the copy.
    ASSERT_TRUE(v.write_slice(record_of(d, id), std::move(families), "x", std::nullopt, kRefs).has_value());
  }
  void record(const Data& d, int key) { ASSERT_TRUE(store().record_tagged(d.view(), trial(key), {}, {})); }
  // A trial appended through the store's writer with the given span.
  void append(const std::string& ledger, std::optional<ledger::Span> span, int key) {
    // The lock is kept in held until the append is done; both the call and the lock itself must
    // have succeeded.
    auto held = store().lock(true);
    ASSERT_TRUE(held && *held);
    ASSERT_TRUE(LedgerStore::append(ledgers(), ledger, ledger, span, trial(key), {}, std::nullopt));
  }
};

TEST_F(SeenTest, TrialsCountByTheFamiliesAskedFor) {
  Vault v = open_vault();
  const Data a = random_walk(400, 1), b = random_walk(400, 2);
  put_slice(v, a, std::string(32, 'a'), {kF1});
  put_slice(v, b, std::string(32, 'b'), {kF2, kF3});
  record(a, 1);
  record(a, 2);
  record(b, 3);
  // Same data, but its bars end before the held-back boundary.
  record(a.rows(0, 150, testing::sha_of("head")), 4);

  // Family 1 sees trials 1 and 2 but not trial 4, whose 150 bars stop short of bar 200; family 2
  // sees trial 3. An id that no slice carries gives zero, not none.
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t seen;
  } cases[] = {
      {{kF1}, 2},
      {{kF2}, 1},
      {{kF1, kF2}, 3},
      // The slice of both families is in the index twice; its trial counts once.
      {{kF2, kF3}, 1},
      {{std::string(32, '9')}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(v.n_seen_with(c.ids, std::nullopt), c.seen) << c.ids.size();
}

TEST_F(SeenTest, ARecordNotStoredYetCountsOnItsOwn) {
  Vault v = open_vault();
  const Data a = random_walk(400, 5), b = random_walk(400, 6);
  put_slice(v, a, std::string(32, 'a'), {kF1});
  record(a, 1);
  record(b, 2);
  record(b, 3);
  // No family is asked for, so the stored slice of a stays out and only the two trials on b count.
  // Asking for kF1 as well adds the one on a: 1 + 2 = 3.
  EXPECT_EQ(v.n_seen_with({}, record_of(b, std::string(32, 'c'))), 2u);
  EXPECT_EQ(v.n_seen_with({kF1}, record_of(b, std::string(32, 'c'))), 3u);
}

TEST_F(SeenTest, TrialsWithoutBothBarTimesAddNothing) {
  Vault v = open_vault();
  const Data a = random_walk(400, 7);
  put_slice(v, a, std::string(32, 'a'), {kF1});
  record(a, 1);
  // These two go into the same ledger as trial 1 but carry no span, so the count stays at 1.
  append(a.sha, std::nullopt, 2);
  append(a.sha, std::nullopt, 3);
  EXPECT_EQ(v.n_seen_with({kF1}, std::nullopt), 1u);
}

TEST_F(SeenTest, AnOverLimitTrialCountsAndIsReportedWithTheLedgersTrials) {
  Vault v = open_vault();
  const Data a = random_walk(400, 8);
  put_slice(v, a, std::string(32, 'a'), {kF1});
  for (int key : {1, 2, 3}) record(a, key);
  // Starts between two bars and ends before the boundary, so only the value
  // search could tell.
  append(a.sha, ledger::Span{a.times[0] + 1, a.times[100]}, 4);
  append(a.sha, std::nullopt, 5);

  ::testing::internal::CaptureStderr();
  // Three recorded trials join and the fourth is counted because its check runs over the limit,
  // which makes 4. The one without a span is not counted, yet it is among the 5 in the printed
  // line.
  EXPECT_EQ(v.n_seen_with({kF1}, std::nullopt, {.entries = 10, .work = 10}), 4u);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("quorvel-engine: n_seen counted 5 trials of a ledger whose value check needs ", 0), 0u)
      << printed;
  EXPECT_NE(printed.find(" work units, over its limit of 10\n"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(v.n_seen_with({kF1}, std::nullopt), 3u) << "within the limits the search finds no join";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SeenTest, NothingToCountReadsNoLedgerAndAFailureIsNotZero) {
  Vault v = open_vault();
  const Data a = random_walk(400, 9);
  put_slice(v, a, std::string(32, 'a'), {kF1});
  // A plain file where the ledger folder belongs makes reading the ledgers fail. The two zeros
  // below therefore show that no ledger was read, since no slice matched.
  testing::put_file(ledgers(), "not a folder");
  EXPECT_EQ(v.n_seen_with({}, std::nullopt), 0u);
  EXPECT_EQ(v.n_seen_with({kF2}, std::nullopt), 0u);
  EXPECT_EQ(v.n_seen_with({kF1}, std::nullopt), std::nullopt);

  // The ledgers are read before the visible parts are built, so the file must go first. Otherwise
  // the none below would come from the ledgers and not from the uneven record.
  fs::remove(ledgers());
  SliceRecord uneven = record_of(a, std::string(32, 'c'));
  // One return fewer than bar times leaves this record without a usable visible part, and that
  // makes the whole count unknown even though the stored slice of kF1 is fine.
  uneven.series.ref_returns.pop_back();
  EXPECT_EQ(v.n_seen_with({kF1}, uneven), std::nullopt);
  EXPECT_EQ(v.n_seen_with({kF1}, std::nullopt), 0u) << "no ledger folder yet: nothing was tried";
}

TEST_F(SeenTest, NoBaseFolderIsNotZero) {
  Vault v = open_vault();
  const Data a = random_walk(400, 10);
  testing::HomeOs homeless(std::nullopt);
  sys::ScopedOs swap(homeless);
  // The record is passed so that there is a slice to count for; with none the answer would be zero
  // before the missing base folder mattered.
  EXPECT_EQ(v.n_seen_with({}, record_of(a, std::string(32, 'a'))), std::nullopt);
}

}  // namespace
}  // namespace qv::vault
