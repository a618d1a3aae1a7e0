// The project code a check run copies: what the walk takes and leaves, the
// checks against the recorded hashes, the caps, and the stale-folder sweep.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "qv-sys/sha256.h"
#include "quorvel-engine/run/project_code.h"
#include "testing/cc/temp_dir.h"

namespace qv::checks::truncate {
namespace {

namespace fs = std::filesystem;
using K = NotVerified::Kind;

// Keeps the order of entries, so a test can check that the strategy file comes first.
std::vector<std::string> paths(const ProjectCode& code) {
  std::vector<std::string> out;
  for (const auto& [p, _] : code.entries) out.push_back(p);
  return out;
}

// Each written file stands for one rule of walk_py: hidden folders are skipped but hidden files
// are taken, "__pycache__" must match the whole name, and ".py" is matched by case. The walk finds
// s.py again, and Adder drops that second find.
TEST(ProjectCode, TheWalkTakesVisiblePythonFilesStrategyFirstAndOnce) {
  qv::testing::TempDir dir;
  dir.write("s.py", "x = 1\n");
  dir.write("lib/util.py", "y = 2\n");
  dir.write("lib/.hidden.py", "h = 1\n");
  dir.write(".venv/site.py", "never\n");
  dir.write("__pycache__/c.py", "never\n");
  dir.write("__pycache__x/kept.py", "k = 1\n");
  dir.write("UPPER.PY", "never\n");
  dir.write("notes.txt", "never\n");
  // The target is a regular Python file that the walk takes under its own name, so only the link
  // itself can be what is left out.
  fs::create_symlink(dir / "lib/util.py", dir / "link.py");
  auto code = ProjectCode::read(dir.path().string(), "s.py", std::nullopt, nullptr);
  ASSERT_TRUE(code) << code.error().reason();
  std::vector<std::string> got = paths(*code);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "s.py");
  // Directory order is not fixed, so everything after the strategy file is sorted before
  // comparing; the first place is checked on its own above.
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"s.py", "__pycache__x/kept.py", "lib/.hidden.py", "lib/util.py"}));
  EXPECT_EQ(code->code_sha256, sys::sha256_hex("x = 1\n"));
  EXPECT_EQ(code->source(), "x = 1\n");
}

// Covers the ways a recorded hash or path can stop matching. They all end in CodeChanged, whether
// the bytes differ, the file is gone or the name is a link.
TEST(ProjectCode, RecordedHashesAndPinsMustStillHold) {
  qv::testing::TempDir dir;
  dir.write("s.py", "x = 1\n");
  dir.write("m.py", "m = 1\n");
  dir.write("other.py", "o = 1\n");
  const std::string root = dir.path().string();
  std::string upper = sys::sha256_hex("x = 1\n");
  // sha256_hex is compared through same_hex, which must accept either letter case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_TRUE(ProjectCode::read(root, "s.py", upper, nullptr)) << "upper-case hex matches";
  auto changed = ProjectCode::read(root, "s.py", sys::sha256_hex("x = 2\n"), nullptr);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), K::CodeChanged);

  // The map iterates m.py before s.py, yet s.py must come out first because read places it before
  // it looks at the pins. other.py is on disk but unpinned, so it must be missing from the result.
  const std::map<std::string, std::string> pins{{"m.py", sys::sha256_hex("m = 1\n")}, {"s.py", sys::sha256_hex("x = 1\n")}};
  auto pinned = ProjectCode::read(root, "s.py", std::nullopt, &pins);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(paths(*pinned), (std::vector<std::string>{"s.py", "m.py"})) << "only pinned files, the strategy once";

  const std::map<std::string, std::string> stale{{"m.py", sys::sha256_hex("m = 0\n")}};
  EXPECT_EQ(ProjectCode::read(root, "s.py", std::nullopt, &stale).error().kind(), K::CodeChanged);
  // The file does not exist, so read_code fails before any hash is compared.
  const std::map<std::string, std::string> gone{{"gone.py", sys::sha256_hex("")}};
  EXPECT_EQ(ProjectCode::read(root, "s.py", std::nullopt, &gone).error().kind(), K::CodeChanged)
      << "a pinned file that cannot be opened fails the read";
  EXPECT_EQ(ProjectCode::read(root, "missing.py", std::nullopt, nullptr).error().kind(), K::CodeChanged);
  // The link leads to a readable s.py with the right contents, so the refusal comes from the link
  // alone.
  fs::create_symlink(dir / "s.py", dir / "via_link.py");
  EXPECT_EQ(ProjectCode::read(root, "via_link.py", std::nullopt, nullptr).error().kind(), K::CodeChanged);
}

TEST(ProjectCode, AtMostTwoThousandFilesAndFiveMebibytesAFile) {
  qv::testing::TempDir dir;
  dir.write("s.py", "x = 1\n");
  // 1,999 files here and s.py make exactly 2,000, the largest count accepted.
  for (int i = 1; i < 2000; ++i) dir.write("many/f" + std::to_string(i) + ".py", "");
  auto full = ProjectCode::read(dir.path().string(), "s.py", std::nullopt, nullptr);
  ASSERT_TRUE(full) << full.error().reason();
  EXPECT_EQ(full->entries.size(), 2000u);
  // The 2,001st file: walk_py refuses it while listing, before any of the walked files is read.
  dir.write("many/f2000.py", "");
  auto over = ProjectCode::read(dir.path().string(), "s.py", std::nullopt, nullptr);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), K::NotPrepared);
  EXPECT_EQ(over.error().detail(), "the project has too many Python files to copy into a check run");

  qv::testing::TempDir big;
  // One byte over the limit, so the size known at opening is enough to refuse it.
  big.write("s.py", std::string(kCodeFileBytes + 1, '#'));
  EXPECT_EQ(ProjectCode::read(big.path().string(), "s.py", std::nullopt, nullptr).error().kind(), K::CodeChanged);
}

// Each entry but check-old is kept by a different rule: age, the keep name, the prefix or being a
// plain file.
TEST(StaleChecks, OnlyOldCheckFoldersOfThisUserGo) {
  qv::testing::TempDir base;
  const auto age = [&](const std::string& name, std::chrono::seconds ago) {
    // inner is made before the time is set, since creating it would change the folder's
    // modification time. It also makes the folder non-empty, so removal has to be recursive.
    fs::create_directories(base / name / "inner");
    const auto when = std::chrono::system_clock::now() - ago;
    const timespec t{std::chrono::system_clock::to_time_t(when), 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, (base / name).c_str(), times, 0), 0);
  };
  // 21,601 seconds, just past the limit of 21,600; the five hours below are 18,000 and stay within
  // it.
  age("check-old", kStaleCheckAge + std::chrono::seconds(1));
  age("check-young", std::chrono::hours(5));
  // Seven hours old, so only its name, passed as keep, saves it.
  age("check-mine", kStaleCheckAge + std::chrono::hours(1));
  age("run-old", kStaleCheckAge + std::chrono::hours(1));
  base.write("check-file", "a plain file");
  sweep_stale_checks(base.path(), "check-mine", kStaleCheckAge);
  EXPECT_FALSE(fs::exists(base / "check-old"));
  EXPECT_TRUE(fs::exists(base / "check-young"));
  EXPECT_TRUE(fs::exists(base / "check-mine")) << "the folder just made is kept";
  EXPECT_TRUE(fs::exists(base / "run-old"));
  EXPECT_TRUE(fs::exists(base / "check-file"));
}

}  // namespace
}  // namespace qv::checks::truncate
