/*
 * Checks the vault against real folders in a throwaway home: how it opens, how slices are written,
 * and what a scan accepts. Slices come in through write_slice, or are planted by hand when a test
 * needs a state that write_slice would not leave. The tests then read them back through scan,
 * families, checked and visible_bytes. The last two repeat one write with a fault or a power cut
 * at successive steps, and check that the scan and the anchors still agree.
 */
#include "qv-journal/vault/vault.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv-journal/vault/slice_anchor.h"
#include "qv-journal/vault/vault_fixture.h"
#include "qv-sys/sha256.h"
#include "testing/cc/crash_os.h"
#include "testing/cc/faulty_os.h"

namespace qv::vault {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::mode_of;
using testing::put_file;
using testing::sample_record;

constexpr std::string_view kRefs = "QNREFS\0\1refs";

// Each test gets its own home from VaultHome, so no slice or anchor carries over from one test to
// another.
class VaultTest : public testing::VaultHome {
 protected:
  // A stored slice with its data copy.
  SliceRecord store(const Vault& v, const std::string& id, std::uint64_t created_ns = 1, std::string data = "a,b\n") {
    SliceRecord r = sample_record(id, created_ns);
    // The hash has to be that of the data for visible_bytes to hand the copy back later;
    // write_slice itself also accepts data that does not match it.
    r.data_sha256 = sys::sha256_hex(data);
    r.refs_sha256 = sys::sha256_hex(kRefs);
    // The record handed back is what the tests compare with the scan, since the family ids are
    // passed to write_slice separately.
    auto stored = v.write_slice(r, {std::string(32, 'f')}, data, std::nullopt, kRefs);
    EXPECT_TRUE(stored.has_value()) << stored.error().message;
    return *stored;
  }
  // A slice written by hand: its record bytes and, when given, its anchor text.
  void plant(const Vault& v, const std::string& id, const std::string& bytes, std::optional<std::string> anchor,
             const char* name = "slice.json") {
    // Nothing is checked here, so a test can combine any record bytes with any anchor text. The
    // name lets a test plant slice.pending in place of slice.json.
    put_file(v.slices_folder() / id / name, bytes);
    if (anchor) put_file(*v.slice_anchors() / id, *anchor);
  }
  // Keeps the order of the scan, so that tests can check the sorting too.
  std::vector<std::string> ids(const ScanResult& scan) {
    std::vector<std::string> out;
    for (const auto& s : scan.slices) out.push_back(s.record.slice_id);
    return out;
  }
};

TEST_F(VaultTest, OpeningMakesOwnerOnlyFoldersAndNeedsABaseFolder) {
  // This must come before open_vault, which makes the folder.
  EXPECT_FALSE(Vault::existing().has_value());
  EXPECT_FALSE(fs::exists(base() / "vault")) << "existing() never makes the vault";
  Vault v = open_vault();
  EXPECT_EQ(v.root(), fs::canonical(base() / "vault"));
  for (const fs::path& p : {base(), base() / "vault", base() / "vault/slices", base() / "vault/run"})
    EXPECT_EQ(mode_of(p), 0700) << p;
  EXPECT_TRUE(Vault::existing().has_value());
  auto anchors = v.slice_anchors();
  ASSERT_TRUE(anchors.has_value());
  // The anchor folder is named by the hash of the resolved root, so an unresolved path to the same
  // vault would not lead to it.
  EXPECT_EQ(*anchors, fs::canonical(base() / "anchors") / "slices" / sys::sha256_hex(v.root().string()));
  for (const fs::path& p : {base() / "anchors", base() / "anchors/slices", *anchors}) EXPECT_EQ(mode_of(p), 0700) << p;

  // A missing, an empty and a relative home are all refused alike. The fixture has already cleared
  // QUORVEL_HOME, so only the account's home is tried.
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/home")}) {
    testing::HomeOs homeless(home);
    sys::ScopedOs swap(homeless);
    auto refused = Vault::open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), vault_unavailable());
    EXPECT_EQ(refused.error().message, "Quorvel cannot find its vault folder on this computer");
    EXPECT_EQ(refused.error().code, -32074);
    EXPECT_FALSE(Vault::existing().has_value());
  }
}

TEST_F(VaultTest, ChainsAreAnchoredInTheAnchorsFolder) {
  Vault v = open_vault();
  const fs::path project = tmp_ / "proj";
  auto ideas = Vault::ideas(project);
  auto shots = v.shots();
  ASSERT_TRUE(ideas.has_value() && shots.has_value());
  const fs::path anchors = fs::canonical(base() / "anchors");
  EXPECT_EQ(ideas->chain().path(), project / ".quorvel/ideas.jsonl");
  EXPECT_EQ(ideas->chain().lock_path(), project / ".quorvel/ideas.lock");
  // The ideas anchor is keyed by the project's path and the shots anchor below by the vault's
  // root, so two projects get separate ideas anchors while sharing one shots chain.
  EXPECT_EQ(ideas->chain().anchor_path(), anchors / "ideas" / (sys::sha256_hex(project.string()) + ".json"));
  EXPECT_EQ(shots->chain().path(), v.root() / "shots.ledger");
  EXPECT_EQ(shots->chain().lock_path(), v.root() / "shots.lock");
  EXPECT_EQ(shots->chain().anchor_path(), anchors / "vault" / (sys::sha256_hex(v.root().string()) + ".json"));
  EXPECT_EQ(mode_of(anchors / "vault"), 0700);

  // A plain file under the folder's name means that the anchors folder can be neither found nor
  // made.
  fs::remove_all(base() / "anchors");
  put_file(base() / "anchors", "in the way");
  EXPECT_EQ(Vault::ideas(project).error(), anchors_unavailable());
  EXPECT_EQ(v.shots().error(), anchors_unavailable());
}

TEST_F(VaultTest, StoredSliceHoldsItsFilesPrivately) {
  Vault v = open_vault();
  SliceRecord r = store(v, std::string(32, '1'));
  const fs::path folder = v.slices_folder() / r.slice_id;
  EXPECT_EQ(mode_of(folder), 0700);
  for (const char* name : {"data.csv", "refs.bin", "slice.json"}) EXPECT_EQ(mode_of(folder / name), 0600) << name;
  EXPECT_FALSE(fs::exists(folder / "visible.csv"));
  EXPECT_EQ(file_text(folder / "refs.bin"), kRefs);
  // The anchor holds the bare 64 hex digits of the hash of slice.json, with no newline, because
  // the scan compares the whole text.
  EXPECT_EQ(file_text(*v.slice_anchors() / r.slice_id), sys::sha256_hex(file_text(folder / "slice.json")));
  EXPECT_EQ(file_text(*v.slice_anchors() / r.slice_id).size(), 64u);
  auto scan = v.scan();
  EXPECT_FALSE(scan.broken);
  ASSERT_EQ(scan.slices.size(), 1u);
  EXPECT_EQ(scan.slices[0].record, r);
  EXPECT_EQ(v.visible_bytes(r), std::string("a,b\n"));

  // Both a wrong and an absent refs_sha256 are refused. The check comes before the first folder is
  // made, so a refused slice leaves nothing for a scan to find.
  SliceRecord wrong = sample_record(std::string(32, '2'));
  wrong.refs_sha256 = std::string(64, '0');
  auto refused = v.write_slice(wrong, {}, "x", std::nullopt, kRefs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), internal("a new slice's refs_sha256 is not its refs.bin"));
  wrong.refs_sha256.reset();
  EXPECT_FALSE(v.write_slice(wrong, {}, "x", std::nullopt, kRefs).has_value());
  EXPECT_FALSE(fs::exists(v.slices_folder() / wrong.slice_id)) << "refused before anything is made";
}

TEST_F(VaultTest, ScanAcceptsOnlySlicesThatMatchTheirAnchors) {
  Vault v = open_vault();
  // The creation times 5, 2 and 5 give b first; a and c tie at 5 and fall back to their ids.
  store(v, std::string(32, 'a'), 5);
  store(v, std::string(32, 'b'), 2);
  store(v, std::string(32, 'c'), 5);
  auto scan = v.scan();
  EXPECT_FALSE(scan.broken);
  EXPECT_EQ(ids(scan), (std::vector<std::string>{std::string(32, 'b'), std::string(32, 'a'), std::string(32, 'c')}))
      << "by creation time, then id";

  // Names that are no slice id are ignored without a word.
  for (const std::string& name : {std::string(32, 'A'), std::string(31, 'd'), std::string(33, 'd')})
    plant(v, name, "junk", std::string(64, '0'));
  scan = v.scan();
  EXPECT_FALSE(scan.broken);
  EXPECT_EQ(scan.slices.size(), 3u);
}

TEST_F(VaultTest, EachFaultOfASliceMakesItInvisibleAndTheScanBroken) {
  struct Case {
    std::string what;
    std::function<void(const Vault&, const std::string& id, const std::string& bytes)> plant;
  };
  auto hex = [](const std::string& b) { return sys::sha256_hex(b); };
  // Each case has a single fault and is otherwise as good as it can be, so that the check it is
  // meant for is the one that refuses it. In the first, the added newline alone makes the anchor
  // text differ from the hash.
  const std::vector<Case> cases = {
      {"anchor with a trailing newline",
       [&](const Vault& v, const std::string& id, const std::string& b) { plant(v, id, b, hex(b) + "\n"); }},
      {"record without its anchor", [&](const Vault& v, const std::string& id, const std::string& b) {
         // A record that no anchor vouches for is not taken, and its presence alone marks the
         // vault broken.
         plant(v, id, b, std::nullopt);
       }},
      {"anchor without a record", [&](const Vault& v, const std::string& id, const std::string&) {
         // The anchor says that a slice was registered, but neither slice.json nor slice.pending
         // is there to match it.
         put_file(*v.slice_anchors() / id, std::string(64, '0'));
       }},
      {"changed record", [&](const Vault& v, const std::string& id, const std::string& b) {
         // A trailing space leaves the record's content alone but changes its hash, and the anchor
         // covers the exact bytes.
         plant(v, id, b + " ", hex(b));
       }},
      {"record of another id", [&](const Vault& v, const std::string& id, const std::string&) {
         // Record and anchor agree here, so only comparing the id in the record with the folder's
         // name catches it.
         const std::string other = record_bytes(sample_record(std::string(32, '9')));
         plant(v, id, other, hex(other));
       }},
      {"harness record of version 3", [&](const Vault& v, const std::string& id, const std::string&) {
         // The sample record has version 3, which the scan accepts for a first-sight slice but not
         // for a harness one.
         SliceRecord r = sample_record(id);
         r.origin = Origin::harness;
         const std::string b = record_bytes(r);
         plant(v, id, b, hex(b));
       }},
      {"unreadable record", [&](const Vault& v, const std::string& id, const std::string&) {
         // The hash matches, so the bytes pass the anchor check and fail only when they are parsed
         // as a record.
         plant(v, id, "{}", hex("{}"));
       }},
      {"record through a link", [&](const Vault& v, const std::string& id, const std::string& b) {
         // The bytes behind the link are right and so is the anchor; the link itself is what gets
         // refused.
         put_file(v.root() / "elsewhere.json", b);
         fs::create_directories(v.slices_folder() / id);
         fs::create_symlink(v.root() / "elsewhere.json", v.slices_folder() / id / "slice.json");
         put_file(*v.slice_anchors() / id, hex(b));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh home for each case matters because broken covers the whole vault: one faulty slice
    // left over would make every later case pass.
    testing::TempDir home;
    testing::HomeOs os(home.path().string());
    sys::ScopedOs swap(os);
    Vault v = *Vault::open();
    // Sixteen bytes in hex give the 32 characters of an id; the first case gets 30 zeros and then
    // 01.
    const std::string id = sys::hex(std::string(15, '\0') + static_cast<char>(++n));
    c.plant(v, id, record_bytes(sample_record(id)));
    auto scan = v.scan();
    EXPECT_TRUE(scan.broken) << c.what;
    EXPECT_TRUE(scan.slices.empty()) << c.what;
  }
}

TEST_F(VaultTest, APendingRecordWithItsAnchorIsAcceptedAndFirstSightVersion3Too) {
  Vault v = open_vault();
  const std::string id(32, '7');
  const std::string bytes = record_bytes(sample_record(id));
  // This is the state after a stop between writing the anchor and renaming the record. The anchor
  // decides, so the slice counts although slice.json does not exist yet.
  plant(v, id, bytes, sys::sha256_hex(bytes), "slice.pending");
  auto scan = v.scan();
  EXPECT_FALSE(scan.broken);
  ASSERT_EQ(ids(scan), std::vector<std::string>{id});
  EXPECT_EQ(scan.slices[0].record.v, 3u);
}

TEST_F(VaultTest, WithoutAnAnchorFolderRecordsCountAsBroken) {
  Vault v = open_vault();
  store(v, std::string(32, '1'));
  // The real anchors are still there and still match, but can only be reached through a link.
  // Nothing can be checked without an accepted folder, so the stored record turns broken instead
  // of being trusted.
  fs::rename(base() / "anchors", base() / "anchors.real");
  fs::create_directory_symlink(base() / "anchors.real", base() / "anchors");
  EXPECT_FALSE(v.slice_anchors().has_value()) << "a linked anchors folder is not accepted";
  auto scan = v.scan();
  EXPECT_TRUE(scan.broken);
  EXPECT_TRUE(scan.slices.empty());
  SliceRecord r = sample_record(std::string(32, '2'));
  // The refs hash has to be right, or write_slice would refuse for that reason and the anchors
  // would not be tested.
  r.refs_sha256 = sys::sha256_hex(kRefs);
  auto refused = v.write_slice(r, {}, "x", std::nullopt, kRefs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), anchors_unavailable());
}

TEST_F(VaultTest, FamiliesListEverySliceUnderEachOfItsFamilies) {
  Vault v = open_vault();
  const std::string f1(32, '1'), f2(32, '2');
  SliceRecord a = sample_record(std::string(32, 'a'), 1), b = sample_record(std::string(32, 'b'), 2);
  for (SliceRecord* r : {&a, &b}) r->refs_sha256 = sys::sha256_hex(kRefs);
  // The ids are given as f2, f1 on purpose: the list follows first appearance, so f2 must come
  // first although f1 sorts before it.
  a = *v.write_slice(a, {f2, f1}, "x", std::nullopt, kRefs);
  b = *v.write_slice(b, {f1}, "y", std::nullopt, kRefs);
  FamilyList families = v.families();
  ASSERT_EQ(families.size(), 2u);
  EXPECT_EQ(families[0].first, f2);
  EXPECT_EQ(families[0].second, std::vector<SliceRecord>{a});
  EXPECT_EQ(families[1].first, f1);
  // Slice b was created later, so it follows a under the family they share.
  EXPECT_EQ(families[1].second, (std::vector<SliceRecord>{a, b}));
}

TEST_F(VaultTest, ChangedMissingOrLinkedCopiesAreDataChanged) {
  Vault v = open_vault();
  SliceRecord r = store(v, std::string(32, '1'), 1, "t,close\n1,2\n");
  const fs::path copy = v.slices_folder() / r.slice_id / "data.csv";
  EXPECT_TRUE(v.checked(r, "data.csv", r.data_sha256).has_value());
  // Without an expected hash nothing can be confirmed, so the bytes are withheld even though the
  // file is intact.
  EXPECT_EQ(v.checked(r, "data.csv", std::nullopt).error(), data_changed()) << "no expected hash, no bytes";
  EXPECT_EQ(v.checked(r, "other.csv", r.data_sha256).error(), data_changed());

  // A harness slice's copy must be a plain file.
  SliceRecord harness = r;
  harness.origin = Origin::harness;
  // The bytes stay the same and only become reachable through a link, so the two checks below
  // differ by origin alone.
  fs::rename(copy, v.root() / "moved.csv");
  fs::create_symlink(v.root() / "moved.csv", copy);
  EXPECT_EQ(v.checked(harness, "data.csv", r.data_sha256).error(), data_changed());
  EXPECT_TRUE(v.checked(r, "data.csv", r.data_sha256).has_value()) << "a first-sight copy is judged by its hash";

  // The link must go first; writing through it would change moved.csv and leave the link in place.
  fs::remove(copy);
  // One digit differs from the stored data, 3 for 2, which is enough to change the hash.
  put_file(copy, "t,close\n1,3\n");
  auto changed = v.visible_bytes(r);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, -32071);
  EXPECT_EQ(changed.error().kind, "data_changed");
  EXPECT_EQ(changed.error().message, "the vault's copy of this data is missing or changed");
}

TEST_F(VaultTest, HarnessVisiblePartIsItsVisibleFile) {
  Vault v = open_vault();
  SliceRecord r = sample_record(std::string(32, '1'));
  r.origin = Origin::harness;
  // The visible part has a hash of its own. The full data here is "all", so getting "visible" back
  // shows which file was read.
  r.discovery_sha256 = sys::sha256_hex("visible");
  r.refs_sha256 = sys::sha256_hex(kRefs);
  SliceRecord stored = *v.write_slice(r, {}, "all", std::string("visible"), kRefs);
  EXPECT_EQ(mode_of(v.slices_folder() / r.slice_id / "visible.csv"), 0600);
  EXPECT_EQ(v.visible_bytes(stored), std::string("visible"));
  // The scan takes a harness record only above version 3, so this also shows that the stored
  // record carries a higher version than the sample's 3.
  EXPECT_EQ(v.scan().slices.size(), 1u);
}

// A write failing at any file step leaves no slice the scan could take for
// good, and nothing that marks the vault broken.
TEST_F(VaultTest, AFailedWriteAtAnyStepLeavesNoVisibleSlice) {
  // The anchors folder is made before any step is counted, so the faults fall on the writing of
  // the slice and not on this setup.
  Vault v = open_vault();
  (void)v.slice_anchors();
  SliceRecord r = sample_record("");
  r.refs_sha256 = sys::sha256_hex(kRefs);
  // A first run without a fault only counts the file steps, which sets how many times the loop
  // below has to run.
  testing::FaultyOs counter(testing::StepFault{}, os_);
  {
    sys::ScopedOs swap(counter);
    r.slice_id = std::string(32, '0');
    ASSERT_TRUE(v.write_slice(r, {}, "data", std::nullopt, kRefs).has_value());
  }
  // Without enough counted steps the loop would check little or nothing and the test would still
  // pass.
  ASSERT_GT(counter.steps(), 4);
  for (int n = 1; n <= counter.steps(); ++n) {
    // Each step gets its own id, such as 30 ones and then 0a for step 10, so what a failed write
    // left behind cannot be mistaken for the next slice.
    r.slice_id = sys::hex(std::string(15, '\x11') + static_cast<char>(n));
    // Only step n fails and the steps after it work again, so any tidying up that write_slice does
    // can still go through.
    testing::FaultyOs faulty({.at = n, .error = ENOSPC, .kind = {}, .from_then_on = false, .torn = false}, os_);
    std::expected<SliceRecord, VaultError> stored;
    {
      sys::ScopedOs swap(faulty);
      stored = v.write_slice(r, {}, "data", std::nullopt, kRefs);
    }
    // The scan runs after the faulty system is swapped out, so it sees what is really on disk.
    auto scan = v.scan();
    const bool visible = std::ranges::any_of(scan.slices, [&](const auto& s) { return s.record.slice_id == r.slice_id; });
    // Not every failing step has to fail the write, so the error is looked at only when there is
    // one.
    if (!stored) {
      EXPECT_EQ(stored.error().kind, "internal") << n;
      EXPECT_NE(stored.error().message.find("No space left on device"), std::string::npos) << n;
    }
    // The anchor is the point of commitment. A write that fails after it may report an error and
    // still leave a visible slice; one that fails before it must leave none.
    EXPECT_EQ(visible, fs::exists(*v.slice_anchors() / r.slice_id)) << "step " << n;
    EXPECT_FALSE(scan.broken) << "step " << n;
  }
}

// A power cut at any step: a slice whose write was acknowledged is there
// after the cut, and nothing half-written breaks the vault.
TEST_F(VaultTest, PowerCutAtAnyStepKeepsAnAcknowledgedSlice) {
  Vault v = open_vault();
  (void)v.slice_anchors();
  fs::create_directories(tmp_ / "spare");
  SliceRecord r = sample_record("");
  r.refs_sha256 = sys::sha256_hex(kRefs);
  // The cut moves one step later on each pass until a write gets through and is acknowledged. No
  // step count is needed beforehand.
  for (int cut = 1;; ++cut) {
    r.slice_id = sys::hex(std::string(15, '\x22') + static_cast<char>(cut));
    testing::CrashOs crash(cut, tmp_ / "spare", os_);
    std::expected<SliceRecord, VaultError> stored;
    {
      sys::ScopedOs swap(crash);
      stored = v.write_slice(r, {}, "data", std::nullopt, kRefs);
    }
    // Drops what was not synced before the cut, so the scan sees only what would have survived.
    crash.lose_unsynced();
    auto scan = v.scan();
    EXPECT_FALSE(scan.broken) << "cut at " << cut;
    const bool visible = std::ranges::any_of(scan.slices, [&](const auto& s) { return s.record.slice_id == r.slice_id; });
    // A write that was not acknowledged may be visible or not; either is fine as long as the vault
    // is not broken. Once one is acknowledged it must be there, and the test is done.
    if (stored) {
      EXPECT_TRUE(visible) << "an acknowledged slice was lost at cut " << cut;
      break;
    }
    // Stops the loop with a failure if no write is ever acknowledged.
    ASSERT_LT(cut, 50);
  }
}

}  // namespace
}  // namespace qv::vault
