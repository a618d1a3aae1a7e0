/*
 * Runs the keeping of forward copies against real files in a temporary home. Ordinary cases check
 * names, contents and the messages on standard error; the later ones damage files, cut the writer
 * off at each step or kill it, and then look at what stands under the final names. The rule behind
 * them is that such a file is either absent or whole, and that a later commit() of the same Kept
 * fills in what is missing.
 */
#include "quorvel-engine/backtest/fwd_blobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv-sys/sha256.h"
#include "quorvel-engine/backtest/forward_open.h"
#include "qv-journal/vault/vault_fixture.h"
#include "testing/cc/crash_os.h"

namespace qv::fwd_blobs {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::put_file;

class FwdBlobs : public testing::VaultHome {
 protected:
  void SetUp() override {
    VaultHome::SetUp();
    put_file(project() / "s.py", "def run(df):\n    return df\n");
    put_file(project() / "lib" / "util.py", "X = 1\n");
  }
  fs::path project() const { return tmp_.path() / "project"; }
  fs::path ledger() const { return base() / "ledger"; }
  void switch_on() { put_file(ledger() / "fwd-on", ""); }
  // The hash of s.py is taken from the file as it stands, so only the pin passed in for util.py
  // can fail to match.
  std::optional<Kept> keep_pinned(std::string util_pin) {
    const std::map<std::string, std::string> pins = {{"lib/util.py", std::move(util_pin)}};
    return keep(project().string(), "s.py", sys::sha256_hex(file_text(project() / "s.py")), pins);
  }
  std::string util_hash() { return sys::sha256_hex(file_text(project() / "lib" / "util.py")); }
};

const std::string kLine = R"({"kind":"trial","seq":1})";

TEST_F(FwdBlobs, SwitchOffMakesNoFolderAndSaysNothing) {
  // The ledger folder exists, so the missing switch file is the only reason for nothing to be
  // kept.
  fs::create_directories(ledger());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(keep_pinned(util_hash()));
  forward_copy(kLine + "\n", "run", {}, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(ledger() / "fwd-blobs"));
  EXPECT_FALSE(fs::exists(ledger() / "fwd-open"));
  // A link named fwd-on is not the switch.
  fs::create_symlink(project() / "s.py", ledger() / "fwd-on");
  EXPECT_FALSE(keep_pinned(util_hash()));
}

TEST_F(FwdBlobs, KeptBlobsAreNamedByTheirHashAndWrittenOnce) {
  switch_on();
  auto kept = keep_pinned(util_hash());
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->blobs.size(), 2u);
  EXPECT_EQ(kept->folder, ledger() / "fwd-blobs");
  commit(*kept);
  for (const auto& [name, bytes] : kept->blobs) {
    EXPECT_EQ(name, sys::sha256_hex(bytes));
    EXPECT_EQ(file_text(kept->folder / name), bytes);
    EXPECT_EQ(testing::mode_of(kept->folder / name), 0600);
  }
  // A second request on unchanged code writes nothing: the files stay the same inodes.
  struct stat before, after;
  // A rewrite would rename a new file over the old one and so change the inode. Equal inodes show
  // that the second commit left the file alone, which equal contents could not show.
  ASSERT_EQ(::stat((kept->folder / kept->blobs[0].first).c_str(), &before), 0);
  commit(*keep_pinned(util_hash()));
  ASSERT_EQ(::stat((kept->folder / kept->blobs[0].first).c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The iterator lists names with a leading dot too, so a leftover temporary would make the count
  // more than 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(kept->folder), {}), 2) << "no temporaries left";
}

TEST_F(FwdBlobs, APinThatNoLongerMatchesKeepsNothing) {
  switch_on();
  ::testing::internal::CaptureStderr();
  // The pin is well formed but is not the hash of util.py, so the refusal comes from comparing
  // contents.
  EXPECT_FALSE(keep_pinned(std::string(64, 'e')));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvel-engine: fwd-blobs: not kept: a pinned file did not match its pin\n");
}

TEST_F(FwdBlobs, TrialLinesAreNamedWithoutTheirLineEnd) {
  switch_on();
  const json::Object params{{"n", 3}};
  // All four forms strip to kLine and share one name. The "\r\n" form is written first, so it is
  // the one expected in the file below.
  for (const char* end : {"\r\n", "\n", "\r", ""}) forward_copy(kLine + end, "run", params, std::nullopt);
  const fs::path file = ledger() / "fwd-open" / (sys::sha256_hex(kLine) + ".json");
  EXPECT_EQ(std::distance(fs::directory_iterator(ledger() / "fwd-open"), {}), 1);
  EXPECT_EQ(file_text(file),
            R"({"raw_line":"{\"kind\":\"trial\",\"seq\":1}\r\n","entry":"run","params":{"n":3},"grid":null})")
      << "the first writer's line is kept";
  // A torn copy under the name is not trusted.
  put_file(file, R"({"raw_line":"{\"kind\":)");
  // This line ends in "\n" and not "\r\n", so the text read back can only come from this call.
  forward_copy(kLine + "\n", "run", params, std::nullopt);
  EXPECT_EQ(file_text(file),
            R"({"raw_line":"{\"kind\":\"trial\",\"seq\":1}\n","entry":"run","params":{"n":3},"grid":null})");
  // Only one "\r" goes with the "\n"; the other belongs to the line.
  EXPECT_EQ(forward_open::without_line_end("a\r\r\n"), "a\r");
}

TEST_F(FwdBlobs, AFolderThatIsALinkIsNotWrittenThrough) {
  switch_on();
  fs::create_directories(tmp_.path() / "elsewhere");
  // The links lead to a real, writable folder, so writing through them would work and leave files
  // there. The check that it stays empty would then fail.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", ledger() / "fwd-open");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", ledger() / "fwd-blobs");
  ::testing::internal::CaptureStderr();
  forward_copy(kLine, "run", {}, std::nullopt);
  commit(*keep_pinned(util_hash()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvel-engine: fwd-open: not kept: io NotADirectory\n"
            "quorvel-engine: fwd-blobs: not kept: io NotADirectory\n");
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(FwdBlobs, AWrongFileUnderTheFinalNameIsRewritten) {
  switch_on();
  auto kept = keep_pinned(util_hash());
  ASSERT_TRUE(kept);
  const auto& [name, bytes] = kept->blobs[0];
  // Nothing at all, the first half, and the right length with wrong bytes. The last one would pass
  // a check of the size alone.
  const struct {
    std::string on_disk;
  } cases[] = {{""}, {bytes.substr(0, bytes.size() / 2)}, {std::string(bytes.size(), 'x')}};
  for (const auto& c : cases) {
    put_file(kept->folder / name, c.on_disk);
    commit(*kept);
    EXPECT_EQ(file_text(kept->folder / name), bytes) << c.on_disk.size();
  }
}

// A writer stopped at any file step, with what it had not synced lost, never
// leaves a wrong file under a final name; the next writer completes it.
TEST_F(FwdBlobs, APowerCutAtAnyStepNeverLeavesAWrongFile) {
  switch_on();
  auto kept = keep_pinned(util_hash());
  ASSERT_TRUE(kept);
  fs::create_directories(tmp_.path() / "spare");
  // Has no upper bound of its own: the cut moves one step later each round until the writer needs
  // fewer steps than that, which the break at the end detects.
  for (int cut = 1;; ++cut) {
    // Each round starts without the folder, so the writer goes through all its steps again and
    // finds no finished blobs to skip.
    fs::remove_all(kept->folder);
    testing::CrashOs crash(cut, tmp_.path() / "spare", os_);
    {
      // The swap ends with this block, so the repeat commit() below runs on the ordinary system
      // calls and can finish.
      sys::ScopedOs swap(crash);
      ::testing::internal::CaptureStderr();
      commit(*kept);
      (void)::testing::internal::GetCapturedStderr();
    }
    crash.lose_unsynced();
    for (const auto& [name, bytes] : kept->blobs)
      if (fs::exists(kept->folder / name)) {
        EXPECT_EQ(file_text(kept->folder / name), bytes) << "cut at " << cut;
      }
    commit(*kept);
    for (const auto& [name, bytes] : kept->blobs) EXPECT_EQ(file_text(kept->folder / name), bytes) << "cut at " << cut;
    if (crash.steps() < cut) break;  // the writer finished before the cut
  }
}

// A writer killed at a random moment leaves at most temporaries behind.
TEST_F(FwdBlobs, AKilledWriterNeverLeavesAWrongFile) {
  switch_on();
  auto kept = keep_pinned(util_hash());
  ASSERT_TRUE(kept);
  std::string big(1 << 20, 'z');  // a blob that takes a while to write
  kept->blobs.emplace_back(sys::sha256_hex(big), big);
  // The wait before the kill is attempt * 97 % 3000 microseconds: 0, 97, 194 and so on to 2910 at
  // attempt 30, then 7 at attempt 31. The kills thus fall at different points of the write.
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove_all(kept->folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs neither the rest of the test nor the fixture's
    // clean-up of the shared temporary folder.
    if (child == 0) {
      commit(*kept);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(attempt * 97 % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that nobody is still writing while the files are compared.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The kill may come before the child has made the folder.
    if (!fs::exists(kept->folder)) continue;
    for (const auto& [name, bytes] : kept->blobs)
      if (fs::exists(kept->folder / name)) {
        EXPECT_EQ(file_text(kept->folder / name), bytes) << attempt;
      }
  }
  // Finishes the job over whatever the last killed writer left behind.
  commit(*kept);
  for (const auto& [name, bytes] : kept->blobs) EXPECT_EQ(file_text(kept->folder / name), bytes);
}

}  // namespace
}  // namespace qv::fwd_blobs
