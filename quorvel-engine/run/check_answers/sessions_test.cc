/*
 * Tests the sessions of unboxed runs from outside, through the files left in a temporary folder,
 * the text on standard error and the entries of SESSIONS. Most tests write the files, begin a run,
 * disturb the folder and drop the guard, then compare the result with what was there before.
 * StderrCapture collects the diagnostics, and ForeignHolder forks a child to make the store's lock
 * busy. Waits are mostly zero, so a held lock is refused at once.
 */
#include "quorvel-engine/run/check_answers/sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "qv-journal/journal/journal_fixture.h"
#include "quorvel-engine/run/check_answers/body.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "quorvel-engine/run/check_answers/key_pair.h"

namespace qv::check_answers {
namespace {

using namespace std::chrono_literals;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;

// Everything written to standard error while it lives.
class StderrCapture {
 public:
  // Descriptor 2 itself is redirected, so output is caught whatever layer writes it; the duplicate
  // is what restore() later puts back.
  StderrCapture() {
    saved_ = ::dup(2);
    ::dup2(file_.get(), 2);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture before reading: whatever is written after the first call goes to the real
  // standard error and is missing from the text.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  // Runs from both text() and the destructor; the -1 makes the second call do nothing instead of
  // closing a descriptor number that may be in use again.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  // The members are initialised in this order and each needs the one before: the folder, the path
  // in it, then the file opened at that path.
  TempDir dir_;
  fs::path path_ = dir_ / "stderr";
  sys::Fd file_{::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  int saved_ = -1;
};

// A key and the answers that belong to it, with something worth keeping.
struct Pair {
  std::string key;
  std::string answers;
  Body body;
};

// Writes a pair that the repair accepts: a 32-byte key and a body carrying that key's fingerprint.
// The final, tries and answers fields are all filled, so a re-key that lost one of them would show
// in a comparison.
Pair write_pair(const fs::path& base) {
  Pair pair;
  pair.key = std::string(32, '\x5a');
  pair.body.key_fp = key_fp(pair.key);
  pair.body.final = {{std::string(64, 'e'), "fail", "fail"}};
  pair.body.tries = {{std::string(64, 'e'), 1}, {std::string(64, 'f'), 3}};
  pair.body.answers = {{std::string(64, 'f'), std::string(64, '9'), 1700000000}};
  pair.answers = encode(pair.body);
  write_file(base / kKeyFile, pair.key);
  write_file(base / kAnswersFile, pair.answers);
  return pair;
}

// The session of base as the table holds it now: count and both copies.
struct Seen {
  size_t count = 0;
  bool locked = false;
  std::optional<std::string> cut_key;
  std::optional<std::string> answers;
};

// Copies the state out under the table's mutex. The path is looked up as given, so it must already
// be free of `.` and empty components, as the table's keys are.
std::optional<Seen> session_of(const fs::path& base) {
  std::lock_guard hold(SESSIONS.mutex);
  auto it = SESSIONS.sessions.find(base);
  if (it == SESSIONS.sessions.end()) return std::nullopt;
  return Seen{it->second.count, it->second.lock.has_value(), it->second.cut_key, it->second.answers};
}

// The lock taken as a probe is a temporary, so it is given back before the caller goes on.
bool lock_free(const fs::path& base) { return Lock::take(base, 0ms).has_value(); }

// Looks at the link itself, so a dangling symlink counts as there. A missing file gives none and
// an empty one gives an empty string, which keeps the two apart in comparisons.
std::optional<std::string> file(const fs::path& path) {
  if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
  return read_file(path);
}

// One unboxed run from begin to end, with what it does to the folder; the
// standard-error text of its end.
std::string run_unboxed(const fs::path& base, const std::function<void()>& during) {
  auto guard = begin_unboxed(base, 0ms);
  during();
  // The capture starts only now, so text from the beginning of the session or from the run is not
  // part of the result. Moving the guard into the inner scope ends the session there, while the
  // capture still lives; the moved-from guard is no longer live and does nothing later.
  StderrCapture err;
  { auto ended = std::move(guard); }
  return err.text();
}

// The expected lines carry the program's name and the newline, which the repair's own text does
// not have.
const std::string kRekeyed = "quorvel-engine: the cut key was replaced after an unboxed run\n";
const std::string kChangedRekeyed =
    "quorvel-engine: the cut key or answer store changed during an unboxed run: restored and re-keyed\n";
const std::string kRestored = "quorvel-engine: the cut key or answer store changed during an unboxed run and was restored\n";
const std::string kRemoved = "quorvel-engine: a cut key or answer store appeared during an unboxed run and was removed\n";
const std::string kFailedPrefix = "quorvel-engine: the answer store after an unboxed run: ";

// The count goes 1, 2, 1 and then the entry is gone; the lock and the copies stay those of the
// first run throughout.
TEST(UnboxedSession, OverlappingRunsShareOneSessionWithOneLockAndOneCopy) {
  TempDir home;
  const fs::path base = home.path();
  const Pair pair = write_pair(base);
  // Held in an optional so that reset() can end each run at a chosen point.
  std::optional<UnboxedGuard> first(begin_unboxed(base, 0ms));
  auto seen = session_of(base);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->count, 1u);
  EXPECT_TRUE(seen->locked);
  EXPECT_FALSE(lock_free(base));

  // The second run sees the copies of the first, not the files as they are now.
  write_file(base / kKeyFile, "changed by the first run");
  // The `.` and the empty last component are dropped from the session key, so this spelling joins
  // the existing session instead of beginning another.
  std::optional<UnboxedGuard> second(begin_unboxed(base / "." / "", 0ms));
  seen = session_of(base);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->count, 2u);
  EXPECT_EQ(seen->cut_key, pair.key);
  EXPECT_EQ(seen->answers, pair.answers);

  StderrCapture err;
  first.reset();
  seen = session_of(base);
  ASSERT_TRUE(seen) << "the session lives while a run holds it";
  EXPECT_EQ(seen->count, 1u);
  EXPECT_FALSE(lock_free(base));
  EXPECT_EQ(file(base / kKeyFile), "changed by the first run") << "nothing is judged before the last run ends";

  second.reset();
  // The capture spans both resets, so an exact match also shows that ending the first run printed
  // nothing.
  EXPECT_EQ(err.text(), kChangedRekeyed);
  EXPECT_FALSE(session_of(base));
  EXPECT_TRUE(lock_free(base));
}

// The folder itself does not exist here. At the end of the test the guard finds neither file and
// returns without taking the lock.
TEST(UnboxedSession, WithoutEitherFileNoLockIsTakenAndTheCopiesAreNone) {
  TempDir home;
  const fs::path base = home / "quorvel";
  auto guard = begin_unboxed(base, 0ms);
  auto seen = session_of(base);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->locked);
  EXPECT_FALSE(seen->cut_key);
  EXPECT_FALSE(seen->answers);
  EXPECT_FALSE(fs::exists(base)) << "a session without files creates nothing";
}

// An optional holding an empty string is still set, which is what makes the session take the lock.
// Each file is tried alone, so either one is shown to be enough.
TEST(UnboxedSession, AnEmptyFileCountsAsPresent) {
  for (std::string_view name : {kKeyFile, kAnswersFile}) {
    TempDir home;
    write_file(home / name, "");
    auto guard = begin_unboxed(home.path(), 0ms);
    auto seen = session_of(home.path());
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->locked) << name;
    EXPECT_FALSE(lock_free(home.path())) << name;
    EXPECT_EQ(name == kKeyFile ? seen->cut_key : seen->answers, "") << name;
  }
}

// A child process that holds the store's lock until told to let go.
class ForeignHolder {
 public:
  // Returns only once the child has reported on the lock. One pipe carries that report to the
  // parent; the other tells the child to finish when the parent closes its end.
  explicit ForeignHolder(const fs::path& base) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    // Built before the fork, so that the child has little more than system calls to make.
    const fs::path lock_path = base / kLockFile;
    pid_ = ::fork();
    // The child has to close its own copy of the release pipe's write end; left open, it would
    // keep the read below from ever reaching end of file.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      // Nothing is ever written to this pipe: the read blocks until the parent closes its end,
      // then returns 0. Leaving through _exit drops the lock without running the destructors and
      // test code inherited from the parent.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    // Blocks until the child has tried for the lock. If the child died first, the read returns 0
    // and the expectation fails instead of hanging.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ::close(ready[0]);
  }
  // The pipe is closed before the wait, since the child exits only on end of file; the other order
  // would hang. After the wait the lock is free again.
  ~ForeignHolder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A refused lock is remembered for the whole session: the copies are still taken, but the end does
// not use them.
TEST(UnboxedSession, ALockHeldByAnotherProcessLetsTheRunGoOnAndLeavesTheFilesAlone) {
  TempDir home;
  const fs::path base = home.path();
  write_pair(base);
  write_file(base / kKeyFile, std::string(31, 'k'));  // not a pair: it would be restored
  ForeignHolder holder(base);
  std::string begun;
  std::optional<UnboxedGuard> guard;
  {
    // The inner scope finishes this capture before a second one starts for the end of the run.
    StderrCapture err;
    guard.emplace(begin_unboxed(base, 150ms));
    begun = err.text();
  }
  EXPECT_EQ(begun, "quorvel-engine: an unboxed run goes on without the answer store lock: Busy\n");
  auto seen = session_of(base);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->locked);
  EXPECT_EQ(seen->cut_key, std::string(31, 'k'));
  // What the other engine (or the run) leaves is not overwritten without the lock.
  ASSERT_TRUE(remove_file(base / kAnswersFile));
  StderrCapture err;
  guard.reset();
  EXPECT_EQ(err.text(),
            "quorvel-engine: the cut key and answer store were left as they are after an unboxed run without the "
            "answer store lock\n");
  // The session's copy still holds these answers, and with the lock they would have been written
  // back.
  EXPECT_FALSE(file(base / kAnswersFile));
  EXPECT_EQ(file(base / kKeyFile), std::string(31, 'k'));
}

// The session began without files and so without the lock; its end has to take the lock before it
// may remove the key that appeared.
TEST(UnboxedSession, FilesThatAppearAreRemovedOnlyUnderTheLock) {
  TempDir home;
  const fs::path base = home.path();
  auto guard = std::make_optional(begin_unboxed(base, 0ms));
  EXPECT_FALSE(session_of(base)->locked);
  write_file(base / kKeyFile, std::string(32, 'p'));
  {
    // The holder arrives after the session began. The end uses the wait given at the beginning,
    // here 0ms, and reports Busy at once.
    ForeignHolder holder(base);
    StderrCapture err;
    guard.reset();
    EXPECT_EQ(err.text(),
              "quorvel-engine: the cut key and answer store were left as they are after an unboxed run: the answer "
              "store lock: Busy\n");
  }
  EXPECT_EQ(file(base / kKeyFile), std::string(32, 'p'));
}

// Tells Unusable from Busy: this failure carries a message that starts with the lock file's path.
// The wording after the path is left open by checking just the start and the end of the line.
TEST(UnboxedSession, AnUnusableLockIsNamedWithItsReason) {
  TempDir home;
  const fs::path base = home / "base";
  fs::create_directory(base);
  write_file(base / kKeyFile, std::string(32, 'k'));
  // A dangling link stands where the lock file belongs. Taking the lock must fail rather than
  // follow it, so the target must not come into being.
  fs::create_symlink(home / "elsewhere", base / kLockFile);
  StderrCapture err;
  auto guard = begin_unboxed(base, 0ms);
  const std::string text = err.text();
  const std::string prefix = "quorvel-engine: an unboxed run goes on without the answer store lock: Unusable(\"" +
                             (base / kLockFile).string() + ": ";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with("\")\n")) << text;
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
}

// The copies are a valid pair in each case, so the key is replaced even when the run touched
// nothing; the cases differ in the damage done and in the line reported.
TEST(UnboxedSession, AValidPairIsReKeyedKeepingItsAnswers) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> during;
    std::string line;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, kRekeyed},
      {"answers deleted", [](const fs::path& b) { fs::remove(b / kAnswersFile); }, kChangedRekeyed},
      {"key rewritten", [](const fs::path& b) { write_file(b / kKeyFile, std::string(32, 'z')); }, kChangedRekeyed},
      {"answers damaged", [](const fs::path& b) { write_file(b / kAnswersFile, "{"); }, kChangedRekeyed},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path base = home.path();
    const Pair pair = write_pair(base);
    EXPECT_EQ(run_unboxed(base, [&] { c.during(base); }), c.line) << c.what;
    const auto key = file(base / kKeyFile);
    ASSERT_TRUE(key) << c.what;
    EXPECT_EQ(key->size(), kKeyBytes) << c.what;
    // Putting the old key back would not do, as the run could have read it.
    EXPECT_NE(*key, pair.key) << c.what;
    auto body = parse(read_file(base / kAnswersFile));
    ASSERT_TRUE(body) << c.what << ": " << body.error();
    EXPECT_EQ(body->key_fp, key_fp(*key)) << c.what;
    // These fields come from the copy taken at the beginning, so they survive even where the file
    // was deleted or damaged.
    EXPECT_EQ(body->final, pair.body.final) << c.what;
    EXPECT_EQ(body->tries, pair.body.tries) << c.what;
    EXPECT_EQ(body->answers, pair.body.answers) << c.what;
    EXPECT_TRUE(lock_free(base)) << c.what;
  }
}

// None of these copies can be re-keyed, so the folder has to end exactly as it began, whatever the
// run did to it.
TEST(UnboxedSession, CopiesThatAreNoPairArePutBackOrRemoved) {
  // One byte short of a key, so valid_pair turns it down before it looks at the answers.
  const std::string short_key(31, 'k');
  const std::string odd_answers = "not an answer store";
  Body other;
  // This body is well formed but carries the fingerprint of a key of 32 `o` bytes, so it fails
  // against the key of `k` bytes used below.
  other.key_fp = key_fp(std::string(32, 'o'));
  const std::string others_answers = encode(other);
  struct Case {
    const char* what;
    std::optional<std::string> key_before, answers_before;
    std::function<void(const fs::path&)> during;
    std::string line;
  };
  // An empty line means that the repair had nothing to do and printed nothing.
  const Case cases[] = {
      {"short key left alone", short_key, odd_answers, [](const fs::path&) {}, ""},
      {"answers of another key left alone", std::string(32, 'k'), others_answers, [](const fs::path&) {}, ""},
      {"damaged answers left alone", std::string(32, 'k'), odd_answers, [](const fs::path&) {}, ""},
      {"answers of another key changed", std::string(32, 'k'), others_answers,
       [](const fs::path& b) { write_file(b / kAnswersFile, "x"); }, kRestored},
      {"nothing there, nothing made", std::nullopt, std::nullopt, [](const fs::path&) {}, ""},
      {"short key changed", short_key, odd_answers,
       [](const fs::path& b) { write_file(b / kKeyFile, std::string(32, 'n')); }, kRestored},
      {"answers of no pair deleted", short_key, odd_answers, [](const fs::path& b) { fs::remove(b / kAnswersFile); },
       kRestored},
      {"key alone, answers appear", std::string(32, 'k'), std::nullopt,
       [](const fs::path& b) {
         // The mixed case: with a copy of the key and none of the answers, one restore writes the
         // key back and removes the planted file.
         fs::remove(b / kKeyFile);
         write_file(b / kAnswersFile, "planted");
       },
       kRestored},
      {"a key appears", std::nullopt, std::nullopt,
       [](const fs::path& b) {
         fs::create_directories(b);
         write_file(b / kKeyFile, std::string(32, 'p'));
       },
       kRemoved},
      {"a pair appears", std::nullopt, std::nullopt, [](const fs::path& b) {
         fs::create_directories(b);
         write_pair(b);
       },
       kRemoved},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path base = home / "quorvel";
    fs::create_directories(base);
    if (c.key_before) write_file(base / kKeyFile, *c.key_before);
    if (c.answers_before) write_file(base / kAnswersFile, *c.answers_before);
    // Cases without files start without the folder too, which is why their runs create it first.
    if (!c.key_before && !c.answers_before) fs::remove(base);
    EXPECT_EQ(run_unboxed(base, [&] { c.during(base); }), c.line) << c.what;
    EXPECT_EQ(file(base / kKeyFile), c.key_before) << c.what;
    EXPECT_EQ(file(base / kAnswersFile), c.answers_before) << c.what;
    // The lock is probed only where a lock file exists, as the folder may never have been made.
    EXPECT_FALSE(fs::exists(base / kLockFile) && !lock_free(base)) << c.what;
  }
}

// Each case breaks a different step: reading the present key, writing the new key under its
// pending name, and writing the old key back.
TEST(UnboxedSession, AFailureEndsTheRepairWithItsLineAndStillGivesTheLockBack) {
  struct Case {
    const char* what;
    bool pair;
    std::function<void(const fs::path&)> during;
    std::function<std::string(const fs::path&)> failing_path;
  };
  const Case cases[] = {
      // The key file can no longer be read: nothing is repaired.
      {"unreadable key", true,
       [](const fs::path& b) {
         fs::remove(b / kKeyFile);
         fs::create_directory(b / kKeyFile);
       },
       [](const fs::path& b) { return (b / kKeyFile).string(); }},
      // The folder itself is gone: the new key cannot be written to its pending name.
      {"folder removed before a re-key", true, [](const fs::path& b) { fs::remove_all(b); },
       [](const fs::path& b) { return (b / kPendingKeyFile).string(); }},
      {"folder removed before a restore", false, [](const fs::path& b) { fs::remove_all(b); },
       [](const fs::path& b) { return (b / kKeyFile).string(); }},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path base = home / "quorvel";
    fs::create_directories(base);
    // A valid pair leads to the re-key; the five-byte key is no pair and leads to the plain
    // restore.
    if (c.pair)
      write_pair(base);
    else
      write_file(base / kKeyFile, "short");
    const std::string text = run_unboxed(base, [&] { c.during(base); });
    EXPECT_TRUE(text.starts_with(kFailedPrefix + c.failing_path(base) + ": ")) << c.what << ": " << text;
    // One newline means one report: the repair stops at its first failure.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
    // The entry is erased before the repair starts, so a failed repair cannot leave a stale
    // session for the next run to join.
    EXPECT_FALSE(session_of(base)) << c.what;
    if (fs::exists(base)) {
      EXPECT_TRUE(lock_free(base)) << c.what;
    }
  }
}

}  // namespace
}  // namespace qv::check_answers
