/*
 * Runs staged and direct writes against real folders and checks three things: the answer given,
 * the bytes on disk and the list of entries left behind. That list matters most after a failure,
 * since a forgotten temporary or made folder shows up only there. Staged tests call stage_write_in
 * first and pass its temporary name on to the commit or discard, sometimes changing the tree in
 * between. Each test runs once for each value of a bool parameter.
 */
#include "qv-py/fs/beneath_write.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "qv-py/fs/beneath_fixture.h"
#include "qv-py/fs/beneath_name.h"
#include "testing/cc/os_wrapper.h"
#include "testing/cc/unprivileged.h"

namespace qv::beneath {
namespace {

using testing::BeneathTest;
using testing::resolver_name;
namespace fs = std::filesystem;
using Status = CommitOutcome::Status;

class BeneathWrite : public BeneathTest {
 protected:
  mode_t umask_now() {
    // The mask can be read only by setting it, so it is briefly 0 and then put back.
    mode_t m = umask(0);
    umask(m);
    return m;
  }
};
INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathWrite, ::testing::Bool(), resolver_name);

bool is_temp_name(const std::string& name) {
  // 45 is the 13 characters of the prefix and two 64-bit numbers of 16 hex digits each.
  return name.size() == 45 && name.starts_with(kTempPrefix) &&
         name.find_first_not_of("0123456789abcdef", kTempPrefix.size()) == std::string::npos;
}

TEST_P(BeneathWrite, StagesIntoNewFoldersAndCommitsByRename) {
  auto staged = stage_write_in(root_fd_.get(), "a/b/c.txt", "new", never_guard);
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_TRUE(is_temp_name(staged->temp)) << staged->temp;
  // Outer folder first, the order that remove_made_in relies on when it goes through the list
  // backwards.
  EXPECT_EQ(staged->made, (std::vector<std::string>{"a", "a/b"}));
  EXPECT_FALSE(fs::exists(at("a/b/c.txt")));  // untouched until the commit
  EXPECT_EQ(read(at("a/b") / staged->temp), "new");
  EXPECT_EQ(fs::status(at("a")).permissions(), fs::perms(0777 & ~umask_now()));

  auto done = commit_staged_in(root_fd_.get(), "a/b/c.txt", staged->temp, never_guard);
  EXPECT_EQ(done.status, Status::Restored);
  EXPECT_EQ(read(at("a/b/c.txt")), "new");
  // The temporary's name is gone because the rename turned it into c.txt.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "a/b", "a/b/c.txt"}));
}

TEST_P(BeneathWrite, DiscardAndRemoveMadeLeaveNothing) {
  write(at("keep/old.txt"), "old");
  auto staged = stage_write_in(root_fd_.get(), "keep/x/y/z.txt", "z", never_guard);
  ASSERT_TRUE(staged);
  // Discarding comes first: keep/x/y could not be removed while the temporary was still in it. The
  // folder keep was there before the staging, so it is not in `made` and survives.
  discard_staged_in(root_fd_.get(), "keep/x/y/z.txt", staged->temp);
  remove_made_in(root_fd_.get(), staged->made);
  EXPECT_EQ(entries(), (std::vector<std::string>{"keep", "keep/old.txt"}));
}

TEST_P(BeneathWrite, AFailedWriteRemovesTheTemporaryAndTheMadeFolders) {
  qv::testing::hand_to_nobody(base_);
  // A file-size limit makes the write itself fail, after the folders and the
  // temporary exist.
  std::string problem = qv::testing::run_unprivileged([&]() -> std::string {
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // Four bytes are less than the 12 of "far too long", so the temporary can be created but not
    // filled.
    struct rlimit lim{4, 4};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto staged = stage_write_in(root_fd_.get(), "a/b/c.txt", "far too long", never_guard);
    if (staged) return "staging succeeded";
    if (staged.error().kind != OpenError::Kind::Io) return "wrong error: " + staged.error().text();
    // Other folder names are used here, so anything left over shows which of the two calls left
    // it.
    auto replaced = replace_mkdir(root_, "d/e/f.txt", "far too long");
    if (replaced) return "replace succeeded";
    return "";
  });
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(entries().empty()) << entries().front();
}

TEST_P(BeneathWrite, RefusesReadOnlyAndHardLinkedTargets) {
  write(at("ro.txt"), "keep");
  fs::permissions(at("ro.txt"), fs::perms(0444));
  write(at("a.txt"), "a");
  fs::create_hard_link(at("a.txt"), at("twin.txt"));

  // Both ways of writing must refuse alike: staging checks through look_at_name, while
  // replace_mkdir has checks of its own.
  for (bool staged : {true, false}) {
    auto err = staged ? stage_write_in(root_fd_.get(), "ro.txt", "x", never_guard).error()
                      : replace_mkdir(root_, "ro.txt", "x").error();
    EXPECT_EQ(err.text(), "the file is read-only");
    EXPECT_EQ(err.io.kind, ErrorKind::PermissionDenied);
    auto twin = staged ? stage_write_in(root_fd_.get(), "twin.txt", "x", never_guard).error()
                       : replace_mkdir(root_, "twin.txt", "x").error();
    EXPECT_EQ(twin.text(), "refusing a file with 2 hard links (one may be outside the project)");
  }
  EXPECT_EQ(read(at("ro.txt")), "keep");
  EXPECT_EQ(read(at("a.txt")), "a");
  // No temporary among the entries: the refusal comes before one is made.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "ro.txt", "twin.txt"}));
}

TEST_P(BeneathWrite, RefusesLinksAtTheTargetAndOnTheWay) {
  write(at("real/f.txt"), "f");
  fs::create_symlink("real/f.txt", at("flink"));
  fs::create_symlink("../outside/secret.txt", at("outfile"));
  fs::create_symlink("real", at("dirlink"));
  fs::create_symlink("../outside", at("outdir"));
  struct Case {
    const char* rel;
    const char* text;
  } cases[] = {
      {"flink", "refusing to write through a symlink"},
      {"dirlink/f.txt", "refusing to write through a symlink"},
      {"outdir/secret.txt", "path leaves the project folder"},
  };
  // outfile is not in this table, because only the staged write looks at where a final link leads.
  for (const auto& c : cases) {
    EXPECT_EQ(replace_mkdir(root_, c.rel, "x").error().text(), c.text) << c.rel;
    EXPECT_EQ(stage_write_in(root_fd_.get(), c.rel, "x", never_guard).error().text(), c.text) << c.rel;
  }
  // A staged write looks through a final link to say where it leads.
  EXPECT_EQ(stage_write_in(root_fd_.get(), "outfile", "x", never_guard).error().text(),
            "path leaves the project folder");
  EXPECT_EQ(read(base_ / "outside/secret.txt"), "secret");
  EXPECT_EQ(read(at("real/f.txt")), "f");
}

TEST_P(BeneathWrite, ReplaceKeepsPermissionBitsAndReportsBothFiles) {
  write(at("tool.sh"), "old");
  // The execute bits can only come from the old file's mode, as a temporary is created from 0666
  // and has none.
  fs::permissions(at("tool.sh"), fs::perms(0751));
  auto before = fs::hard_link_count(at("tool.sh"));
  ASSERT_EQ(before, 1u);
  auto r = replace_mkdir(root_, "tool.sh", "new");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(read(at("tool.sh")), "new");
  EXPECT_EQ(fs::status(at("tool.sh")).permissions(), fs::perms(0751));
  ASSERT_TRUE(r->previous);
  // The two files exist side by side until the rename, so their identities must differ. An equal
  // pair would mean that the old file had been written in place.
  EXPECT_NE(file_id(r->file), file_id(*r->previous));
  struct stat st;
  ASSERT_EQ(stat(at("tool.sh").c_str(), &st), 0);
  // The metadata was read before the rename and must still describe the file that now has the
  // name.
  EXPECT_EQ(file_id(Metadata::of(st)), file_id(r->file));

  auto fresh = replace_mkdir(root_, "n/new.txt", "");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->previous);
  // With no earlier file to copy a mode from, the umask decides: 022 would give 0644.
  EXPECT_EQ(fs::status(at("n/new.txt")).permissions(), fs::perms(0666 & ~umask_now()));
  fs::create_directories(at("dir"));
  EXPECT_EQ(replace_mkdir(root_, "dir", "x").error().kind, OpenError::Kind::NotFile);
}

TEST_P(BeneathWrite, GuardStopsWritesIntoOwnedFolders) {
  fs::create_directories(at(".quorvel"));
  auto owned = sys::Fd(open(at(".quorvel").c_str(), O_RDONLY | O_DIRECTORY));
  auto id = file_id(*metadata_of(owned.get()));
  // Compares identity rather than name, so the guard recognises the folder however it was reached.
  Guard guard = [&](int fd) { return file_id(*metadata_of(fd)) == id; };
  // The guard answers on entering .quorvel, before x would be made inside it. The entry list at
  // the end confirms that.
  EXPECT_EQ(replace_mkdir_guarded(root_, ".quorvel/x/y.txt", "x", guard).error().kind, OpenError::Kind::EngineOwned);
  EXPECT_EQ(stage_write_in(root_fd_.get(), ".quorvel/y.txt", "x", guard).error().kind, OpenError::Kind::EngineOwned);
  EXPECT_EQ(stage_delete_in(root_fd_.get(), ".quorvel/y.txt", guard).error().kind, OpenError::Kind::EngineOwned);
  EXPECT_EQ(entries(), (std::vector<std::string>{".quorvel"}));
}

TEST_P(BeneathWrite, NamesAreCheckedBeforeAnythingIsTouched) {
  // The reserved name is a folder in the middle of the path here and the last name in the next
  // check; both are refused.
  EXPECT_EQ(stage_write_in(root_fd_.get(), "a/.quorvel-tmp-0123/x", "x", never_guard).error().kind,
            OpenError::Kind::BadName);
  EXPECT_EQ(replace_mkdir(root_, "a/.quorvel-tmp-0123", "x").error().kind, OpenError::Kind::BadName);
  EXPECT_EQ(stage_write_in(root_fd_.get(), ".", "x", never_guard).error().text(), "path names no file");
  EXPECT_EQ(replace_mkdir(root_, "./.", "x").error().text(), "path names no file");
  // Not even the folder a was made, so the names are checked ahead of the walk.
  EXPECT_TRUE(entries().empty());
}

TEST_P(BeneathWrite, CommitOutcomes) {
  // A staged delete of a file that is already gone, or whose folder is gone.
  EXPECT_TRUE(stage_delete_in(root_fd_.get(), "gone/x.txt", never_guard));
  // Here the parent folder cannot be found. The third delete below reaches the same status another
  // way: its folder exists and unlinkat reports ENOENT.
  EXPECT_EQ(commit_staged_in(root_fd_.get(), "gone/x.txt", std::nullopt, never_guard).status, Status::Deleted);
  write(at("d/x.txt"), "x");
  EXPECT_EQ(commit_staged_in(root_fd_.get(), "d/x.txt", std::nullopt, never_guard).status, Status::Deleted);
  EXPECT_FALSE(fs::exists(at("d/x.txt")));
  EXPECT_EQ(commit_staged_in(root_fd_.get(), "d/x.txt", std::nullopt, never_guard).status, Status::Deleted);

  // The folder became a link after staging: skipped, the temporary stays.
  write(at("p/f.txt"), "old");
  auto staged = stage_write_in(root_fd_.get(), "p/f.txt", "new", never_guard);
  ASSERT_TRUE(staged);
  // The path p/f.txt still leads to the same file, but only through a link, and a commit does not
  // follow links.
  fs::rename(at("p"), at("p2"));
  fs::create_symlink("p2", at("p"));
  auto skipped = commit_staged_in(root_fd_.get(), "p/f.txt", staged->temp, never_guard);
  EXPECT_EQ(skipped.status, Status::Skipped);
  EXPECT_EQ(skipped.error.kind, OpenError::Kind::Symlink);
  // The commit never got a descriptor for the folder, so it could not remove the temporary, which
  // is now found under the folder's new name.
  EXPECT_TRUE(fs::exists(at("p2") / staged->temp));
  EXPECT_EQ(read(at("p2/f.txt")), "old");

  // The target became a link or a folder: the temporary is removed.
  auto s2 = stage_write_in(root_fd_.get(), "q/f.txt", "new", never_guard);
  ASSERT_TRUE(s2);
  // From q, two steps up lead out of the root. The folder q itself is unchanged, so this commit
  // can reach its temporary and remove it.
  fs::create_symlink("../../outside/secret.txt", at("q/f.txt"));
  auto out = commit_staged_in(root_fd_.get(), "q/f.txt", s2->temp, never_guard);
  EXPECT_EQ(out.status, Status::Skipped);
  EXPECT_EQ(out.error.kind, OpenError::Kind::OutsideRoot);
  EXPECT_FALSE(fs::exists(at("q") / s2->temp));
  auto s3 = stage_write_in(root_fd_.get(), "r/f.txt", "new", never_guard);
  ASSERT_TRUE(s3);
  fs::create_directories(at("r/f.txt"));
  auto failed = commit_staged_in(root_fd_.get(), "r/f.txt", s3->temp, never_guard);
  // A folder at the target counts as Failed, while a link or a second hard link counts as Skipped.
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_EQ(failed.error.kind, OpenError::Kind::NotFile);
  EXPECT_FALSE(fs::exists(at("r") / s3->temp));
  EXPECT_EQ(read(base_ / "outside/secret.txt"), "secret");
}

TEST_P(BeneathWrite, StagedDeleteRefusesWhatItMayNotRemove) {
  write(at("a.txt"), "a");
  fs::create_hard_link(at("a.txt"), at("twin.txt"));
  fs::create_symlink("a.txt", at("link"));
  // The folder a does not exist, and a missing parent is accepted just as a missing file is.
  EXPECT_TRUE(stage_delete_in(root_fd_.get(), "a/none.txt", never_guard));
  EXPECT_EQ(stage_delete_in(root_fd_.get(), "twin.txt", never_guard).error().kind, OpenError::Kind::HardLinks);
  EXPECT_EQ(stage_delete_in(root_fd_.get(), "link", never_guard).error().kind, OpenError::Kind::Symlink);
  EXPECT_EQ(stage_delete_in(root_fd_.get(), ".", never_guard).error().text(), "path names no file");
}

TEST_P(BeneathWrite, TempNamesRetryCollisionsSixteenTimes) {
  int draws = 0;
  TempNameSource same = [&] {
    ++draws;
    // The same bits on each draw give the same name, so once that file exists no retry can
    // succeed.
    return std::array<uint64_t, 2>{1, 2};
  };
  auto first = create_temp(root_fd_.get(), same);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, ".quorvel-tmp-00000000000000010000000000000002");
  draws = 0;
  auto clash = create_temp(root_fd_.get(), same);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, ErrorKind::AlreadyExists);
  // One draw for each attempt, which ties the test to kTempAttempts.
  EXPECT_EQ(draws, 16);
  int n = 0;
  // The first draw gives {1, 2}, which the file made above already uses, and the second gives {1,
  // 3}, which is free. One collision must not end the search.
  TempNameSource second_free = [&] { return std::array<uint64_t, 2>{1, static_cast<uint64_t>(2 + (n++ > 0))}; };
  EXPECT_TRUE(create_temp(root_fd_.get(), second_free));
}

// A random source that keeps failing ends the staging with its error rather
// than drawing forever, and leaves nothing behind.
TEST_P(BeneathWrite, AFailingRandomSourceIsAnErrorNotAnEndlessRetry) {
  struct NoRandom : qv::testing::OsWrapper {
    // EIO is error 5 on Linux, which is the number in the text expected below.
    sys::Status random_bytes(std::span<unsigned char>) override { return std::unexpected(EIO); }
  } no_random;
  sys::ScopedOs swap(no_random);
  auto staged = stage_write_in(root_fd_.get(), "a/c.txt", "new", never_guard);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "Input/output error (os error 5)");
  // The folder a is made before the name is drawn, so an empty list shows that it was removed
  // again.
  EXPECT_TRUE(entries().empty()) << entries().front();
}

TEST_P(BeneathWrite, PermissionFailuresAsAnUnprivilegedUser) {
  fs::create_directories(at("locked"));
  write(at("locked/f.txt"), "old");
  // Root is not held back by permission bits, so the locked folder means something only to an
  // ordinary user.
  qv::testing::hand_to_nobody(base_);
  // Readable and searchable but not writable: names inside can be opened, but none can be added.
  fs::permissions(at("locked"), fs::perms(0555));
  std::string problem = qv::testing::run_unprivileged([&]() -> std::string {
    auto deeper = replace_mkdir(root_, "locked/new/f.txt", "x");
    if (deeper || deeper.error().io.kind != ErrorKind::PermissionDenied) return "made a folder in a locked folder";
    // f.txt itself opens and passes inspection, so the refusal comes from creating the temporary
    // beside it.
    auto staged = stage_write_in(root_fd_.get(), "locked/f.txt", "x", never_guard);
    if (staged || staged.error().io.kind != ErrorKind::PermissionDenied) return "staged in a locked folder";
    return "";
  });
  EXPECT_EQ(problem, "");
  EXPECT_EQ(read(at("locked/f.txt")), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"locked", "locked/f.txt"}));
}

}  // namespace
}  // namespace qv::beneath
