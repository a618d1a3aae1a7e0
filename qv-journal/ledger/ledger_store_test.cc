// The ledger folder, its lock, and reading ledgers back.
#include "qv-journal/ledger/ledger_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "qv-journal/ledger/ledger_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used as a ledger id, a dataset hash and a head nonce alike; 64 lower-case hex digits make a
// valid id, as the ids test shows.
const std::string kBase(64, 'd');

// Uses lstat, so a link would show its own mode, and keeps the setuid, setgid and sticky bits, so
// a comparison with 0700 also shows that none of them is set.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(LedgerStoreLock, SharedOnAMissingFolderMakesNothingExclusiveMakesItPrivate) {
  testing::TempDir tmp;
  const LedgerStore store(tmp / "a" / "b" / "ledger");
  auto shared = store.lock(false);
  ASSERT_TRUE(shared);
  EXPECT_FALSE(*shared);
  EXPECT_FALSE(fs::exists(tmp / "a"));
  auto exclusive = store.lock(true);
  ASSERT_TRUE(exclusive);
  ASSERT_TRUE(*exclusive);
  for (const fs::path& p : {tmp / "a", tmp / "a" / "b", tmp / "a" / "b" / "ledger"}) EXPECT_EQ(mode_of(p), 0700u) << p;
}

TEST(LedgerStoreLock, AFileOrALinkInPlaceOfTheFolderIsRefused) {
  testing::TempDir tmp;
  testing::write_bytes(tmp / "ledger", "x");
  // The target does not exist, so the refusal has to come from the link itself, and the last check
  // of the test can show that no folder was made through it.
  fs::create_symlink(tmp / "elsewhere", tmp / "linked");
  for (bool exclusive : {false, true}) {
    auto file = LedgerStore(tmp / "ledger").lock(exclusive);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(), "the ledger folder is not a folder: " + (tmp / "ledger").string());
    EXPECT_EQ(file.error().variant(), JournalError::Variant::Unsafe);
    auto link = LedgerStore(tmp / "linked").lock(exclusive);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().display(), "refusing to use the journal through a symlink: " + (tmp / "linked").string());
  }
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

TEST(LedgerStoreLock, AHeldLockEndsInBusyAfterTheWait) {
  testing::TempDir tmp;
  fs::create_directory(tmp / "ledger");
  sys::Fd other(::open((tmp / "ledger").c_str(), O_RDONLY));
  // flock ties the lock to the open file description, so this separate open of the folder competes
  // with the store just as another process would.
  ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
  const LedgerStore store(tmp / "ledger", 30ms);
  // The returned descriptor is a temporary that goes at the end of this statement, so the
  // exclusive try below meets only the lock of other.
  EXPECT_TRUE(store.lock(false)) << "shared holders share";
  auto busy = store.lock(true);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "journal is busy: another process held " + (tmp / "ledger").string() + " for 30ms");
  other.reset();
  EXPECT_TRUE(store.lock(true));
}

TEST(LedgerStoreIds, OnlyLedgerNamesSorted) {
  testing::TempDir tmp;
  const std::string upper = std::string(63, 'd') + "D";
  // Ids are refused here for an upper-case digit, for the suffixes -0 and -100, and for being the
  // single byte 0xff; the .ref and .tmp names fail on their ending.
  for (const std::string& name :
       {kBase + "-2.jsonl", kBase + ".jsonl", kBase + "-10.jsonl", upper + ".jsonl", kBase + "-0.jsonl",
        kBase + "-100.jsonl", kBase + ".ref", kBase + ".jsonl.tmp", std::string("\xff") + ".jsonl"})
    testing::write_bytes(tmp / name, "");
  // Order is by bytes, not by number: the bare id is a prefix and comes first, and -10 precedes -2
  // because 1 sorts before 2.
  EXPECT_EQ(*LedgerStore::ids(tmp.path()), (std::vector<std::string>{kBase, kBase + "-10", kBase + "-2"}));
  EXPECT_FALSE(LedgerStore::ids(tmp / "missing"));
}

// Two chained lines of a ledger, as recording would write them.
struct TwoLines {
  // Neither text has its newline, so a test can choose the ending.
  std::string open, trial;
};

TwoLines chained(const std::string& id, int key = 1) {
  LedgerLine open;
  open.ledger = id;
  open.seq = 1;
  open.prev = ledger::genesis(id);
  open.head_nonce = kBase;
  data_identity::DataIdentity identity;
  identity.rows = 10;
  identity.dataset_sha256 = kBase;
  open.identity = identity;
  open.market = shape::Market::other;
  const std::string o = *open.to_raw();
  // The trial's prev is the hash of the open line without its newline; the trial gets seq 2 and
  // number 1.
  auto t = ledger::trial_line(id, {chain::sha(o), 2, 1}, kBase, std::nullopt, testing::trial(key), {}, std::nullopt);
  return {o, *t->to_raw()};
}

TEST(LedgerScan, TornTailsSkippedLinesAndRepeatedKeys) {
  const auto s0 = ledger::scan("");
  EXPECT_TRUE(s0.lines.empty() && s0.trial_keys.empty() && !s0.torn_tail && s0.ends_with_newline);

  const TwoLines l = chained(kBase);
  const std::string good = l.open + "\n" + l.trial + "\n";
  const auto torn = ledger::scan(good + "{\"v\":2,\"led");
  // The tail is given as the offset of its first byte, which is where the good lines end.
  EXPECT_EQ(torn.torn_tail, good.size());
  EXPECT_EQ(torn.lines.size(), 2u);
  EXPECT_FALSE(torn.ends_with_newline);

  // The same broken text closed by a newline is a skipped line, not a torn tail.
  const auto skipped = ledger::scan(good + "{\"v\":2,\"led\n");
  EXPECT_FALSE(skipped.torn_tail);
  EXPECT_EQ(skipped.lines.size(), 2u);

  const auto unterminated = ledger::scan(l.open + "\n" + l.trial);
  EXPECT_FALSE(unterminated.torn_tail) << "a readable last line is not torn";
  EXPECT_FALSE(unterminated.ends_with_newline);

  const auto crlf = ledger::scan(l.open + "\r\n" + l.trial + "\r\n");
  ASSERT_EQ(crlf.lines.size(), 2u);
  // The hash leaves out the CR, so links hold whichever line ending a file has.
  EXPECT_EQ(crlf.lines[0].hash, chain::sha(l.open));

  // The same key again on a later line keeps its first number and seq.
  LedgerLine again = *LedgerLine::parse(l.trial);
  // Only the place in the chain changes; the trial key stays, so the scan lists three lines but
  // still one key.
  again.seq = 3;
  again.prev = chain::sha(l.trial);
  again.trials = 1;
  const auto repeated = ledger::scan(good + *again.to_raw() + "\n");
  EXPECT_EQ(repeated.lines.size(), 3u);
  ASSERT_EQ(repeated.trial_keys.size(), 1u);
  EXPECT_EQ(repeated.trial_keys.begin()->second.number, 1u);
  EXPECT_EQ(repeated.trial_keys.begin()->second.seq, 2u);
}

TEST(LedgerStoreReads, ReadOpenAcceptsOnlyTheLedgersOwnOpenLine) {
  testing::TempDir tmp;
  const TwoLines l = chained(kBase);
  testing::write_bytes(LedgerStore::jsonl(tmp.path(), kBase), l.open + "\n" + l.trial + "\n");
  ASSERT_TRUE(LedgerStore::read_open(tmp.path(), kBase));
  EXPECT_EQ(LedgerStore::read_open(tmp.path(), kBase)->rows, 10u);
  // The same file under another id: its first line names another ledger.
  testing::write_bytes(LedgerStore::jsonl(tmp.path(), kBase + "-2"), l.open + "\n");
  EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase + "-2"));
  // This file begins with a trial line, which is the wrong kind and also names kBase.
  testing::write_bytes(LedgerStore::jsonl(tmp.path(), kBase + "-3"), l.trial + "\n");
  EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase + "-3"));
  testing::write_bytes(LedgerStore::jsonl(tmp.path(), kBase + "-4"), std::string(70000, 'x') + "\n");
  EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase + "-4"));
  EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase + "-5"));
}

TEST(LedgerStoreReads, LoadRefChecksLengthAndHash) {
  testing::TempDir tmp;
  const std::vector<double> values(300, 0.01);
  const std::string bytes = data_identity::reference_bytes(values);
  data_identity::DataIdentity id;
  id.kind = data_identity::IdentityKind::tolerant;
  id.rows = 300;
  id.dataset_sha256 = kBase;
  id.ref_sha256 = data_identity::ref_hash(bytes);
  testing::write_bytes(tmp / (kBase + ".ref"), bytes);
  ::chmod((tmp / (kBase + ".ref")).c_str(), 0600);
  EXPECT_EQ(LedgerStore::load_ref(tmp.path(), kBase, id), values);
  id.rows = 301;
  EXPECT_FALSE(LedgerStore::load_ref(tmp.path(), kBase, id));
  id.rows = 300;
  // Drops one eight-byte value, leaving 299 values in 2392 bytes.
  const std::string shorter = bytes.substr(8);
  testing::write_bytes(tmp / (kBase + ".ref"), shorter);
  EXPECT_FALSE(LedgerStore::load_ref(tmp.path(), kBase, id)) << "hash of other bytes";
  // Now the hash agrees, so only the length check, 2392 against 2400 bytes, can refuse it.
  id.ref_sha256 = data_identity::ref_hash(shorter);
  EXPECT_FALSE(LedgerStore::load_ref(tmp.path(), kBase, id)) << "one value fewer than rows";
  id.ref_sha256.reset();
  EXPECT_FALSE(LedgerStore::load_ref(tmp.path(), kBase, id));
}

TEST(LedgerStoreReads, ForeignFilesAreRefused) {
  testing::TempDir tmp;
  const TwoLines l = chained(kBase);
  const fs::path file = LedgerStore::jsonl(tmp.path(), kBase);
  testing::write_bytes(file, l.open + "\n" + l.trial + "\n");
  ::chmod(file.c_str(), 0600);
  EXPECT_TRUE(LedgerStore::read_ledger(tmp.path(), kBase));
  // Writable by the group in the first mode and by others in the second; either bit is enough for
  // a refusal.
  for (mode_t writable : {0620, 0602}) {
    ::chmod(file.c_str(), writable);
    auto r = LedgerStore::read_ledger(tmp.path(), kBase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "refusing a file that another user owns or others can write: " + file.string());
    EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase));
  }
  ::chmod(file.c_str(), 0600);
  // Only root may give a file away. The mode is back at 0600, so the owner alone is the reason for
  // the refusal.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LedgerStore::read_ledger(tmp.path(), kBase));
    EXPECT_FALSE(LedgerStore::read_open(tmp.path(), kBase));
  }
}

}  // namespace
}  // namespace qv
