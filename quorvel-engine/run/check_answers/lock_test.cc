/*
 * Tests the lock within one process, against real files in a temporary folder: what take creates,
 * whom it shuts out and for how long, and how its failures read. The debug texts of StoreError are
 * checked here too.
 */
#include "quorvel-engine/run/check_answers/lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qv-journal/journal/journal_fixture.h"
#include "quorvel-engine/run/check_answers/files.h"

namespace qv::check_answers {
namespace {

using namespace std::chrono_literals;
using qv::testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AnswerLock, MakesTheFolderOwnerOnlyAndTheLockFile) {
  TempDir dir;
  const auto base = dir / "a" / "b";
  auto lock = Lock::take(base);
  ASSERT_TRUE(lock) << lock.error().debug();
  // The level in between was also missing and must be as private as the last one.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(mode_of(base / kLockFile), 0600u);
}

TEST(AnswerLock, ExcludesEveryOtherOpeningUntilDropped) {
  TempDir dir;
  qv::testing::write_file(dir / kLockFile, "kept");
  std::optional<Lock> held;
  {
    auto first = Lock::take(dir.path());
    ASSERT_TRUE(first) << first.error().debug();
    // The lock has to outlive this block, so it is moved into the optional; the emptied original
    // is destroyed here without unlocking.
    held.emplace(std::move(*first));
  }
  // Each taking opens its own file description, so one process excludes itself too.
  auto second = Lock::take(dir.path(), 120ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), StoreError::busy());

  Lock moved = std::move(*held);
  held.reset();
  // Would succeed if destroying the moved-from object in the optional had unlocked the file.
  EXPECT_FALSE(Lock::take(dir.path(), 0ms)) << "a moved lock is still held";
  { Lock gone = std::move(moved); }
  // The inner block above ended the last owner, so a single try without waiting is enough.
  auto third = Lock::take(dir.path(), 0ms);
  EXPECT_TRUE(third) << third.error().debug();
  EXPECT_EQ(qv::testing::read_file(dir / kLockFile), "kept") << "the lock file is never truncated";
}

TEST(AnswerLock, FailuresOtherThanBusyAreUnusableWithThePath) {
  TempDir dir;
  qv::testing::write_file(dir / "file", "");
  auto under_file = Lock::take(dir / "file" / "base");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), StoreError::Kind::Unusable);
  // Making "file" gives EEXIST and is passed over; making "base" below it then fails with ENOTDIR,
  // which is 20 on Linux. The message names the whole folder asked for, not the level that failed.
  EXPECT_EQ(under_file.error().message(), (dir / "file" / "base").string() + ": Not a directory (os error 20)");

  fs::create_directory(dir / "linked");
  qv::testing::write_file(dir / "elsewhere", "");
  // The target exists and is a regular file, so it is the link itself that gets refused.
  fs::create_symlink(dir / "elsewhere", dir / "linked" / kLockFile);
  auto linked = Lock::take(dir / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), StoreError::Kind::Unusable);
  EXPECT_TRUE(linked.error().message().starts_with((dir / "linked" / kLockFile).string() + ": "))
      << linked.error().message();
}

TEST(AnswerLock, DebugFormsOfTheStoreError) {
  struct Case {
    StoreError error;
    const char* debug;
  };
  // The last case holds a quote, a backslash and a newline, each of which must come out escaped.
  const Case cases[] = {
      {StoreError::busy(), "Busy"},
      {StoreError::unusable("/h/x: Permission denied (os error 13)"),
       "Unusable(\"/h/x: Permission denied (os error 13)\")"},
      {StoreError::unusable("say \"hi\"\\\n"), "Unusable(\"say \\\"hi\\\"\\\\\\n\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

}  // namespace
}  // namespace qv::check_answers
