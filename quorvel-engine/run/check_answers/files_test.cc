/*
 * Runs the file helpers against real files in a temporary folder, checking both what they leave on
 * disk and how their error texts begin.
 */
#include "quorvel-engine/run/check_answers/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qv-journal/journal/journal_fixture.h"

namespace qv::check_answers {
namespace {

using qv::testing::TempDir;

// lstat describes the entry itself, so a link would show its own mode instead of its target's. The
// mask keeps the permission bits along with setuid, setgid and sticky.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AnswerFiles, ReadOptTellsMissingFromEmptyAndRefusesWhatIsNoFile) {
  TempDir dir;
  auto missing = read_opt(dir / "none");
  ASSERT_TRUE(missing) << missing.error();
  // Success without a value means that there is no file; the empty file below is success with an
  // empty string. Callers can tell the two apart only through the optional.
  EXPECT_FALSE(missing->has_value());

  qv::testing::write_file(dir / "empty", "");
  auto empty = read_opt(dir / "empty");
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ(**empty, "");

  fs::create_directory(dir / "folder");
  auto folder = read_opt(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with((dir / "folder").string() + ": ")) << folder.error();

  // A link is never followed: the file it names stays unread.
  qv::testing::write_file(dir / "target", "secret");
  fs::create_symlink(dir / "target", dir / "link");
  auto link = read_opt(dir / "link");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().starts_with((dir / "link").string() + ": ")) << link.error();
}

TEST(AnswerFiles, WriteAtomicReplacesWholeOwnerOnlyAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path path = dir / "check-answers.v1";
  // The old content is longer than the new, so writing over it in place without truncating would
  // leave a visible tail. Its mode 0644 must not carry over either.
  qv::testing::write_file(path, "an older and longer content");
  ::chmod(path.c_str(), 0644);
  // The length is given explicitly because a plain C string would end at the zero byte.
  ASSERT_TRUE(write_atomic(path, std::string("new\0bytes", 9)));
  EXPECT_EQ(qv::testing::read_file(path), std::string("new\0bytes", 9));
  EXPECT_EQ(mode_of(path), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The target is the only entry left, so no temporary stayed behind in the folder.
  EXPECT_EQ(entries, 1u);
}

TEST(AnswerFiles, WriteFailuresNameTheTarget) {
  TempDir dir;
  auto no_folder = write_atomic("check-answers.v1", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "no folder for the answer store");

  const fs::path gone = dir / "gone" / "check-cut-v2.key";
  // The message names the target the caller asked for, although what is missing is its folder.
  auto missing_folder = write_atomic(gone, "x");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().starts_with(gone.string() + ": ")) << missing_folder.error();
}

TEST(AnswerFiles, RemoveCountsAMissingFileAsRemoved) {
  TempDir dir;
  qv::testing::write_file(dir / "f", "x");
  EXPECT_TRUE(remove_file(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(remove_file(dir / "f"));

  fs::create_directories(dir / "d" / "inner");
  // unlink does not remove directories, which makes this a failure other than ENOENT.
  auto r = remove_file(dir / "d");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with((dir / "d").string() + ": ")) << r.error();
}

}  // namespace
}  // namespace qv::check_answers
