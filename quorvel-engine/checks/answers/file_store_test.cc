/*
 * Exercises the store on files in temporary folders, comparing both the returned outcomes and the
 * bytes left on disk. A `Fixture` makes the key and answers files, opens a store on them and reads
 * the answers back past the store, so a case can tell a rewrite from no write. The refusals are
 * provoked from outside: a damaged file, a lock held through another descriptor, and a rename that
 * fails.
 */
#include "quorvel-engine/checks/answers/file_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "qv-journal/journal/journal_fixture.h"
#include "quorvel-engine/checks/answers/final_answers.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "quorvel-engine/run/check_answers/key_pair.h"
#include "testing/cc/os_wrapper.h"

namespace qv::check_answers {
namespace {

using namespace std::chrono_literals;
using qv::testing::read_file;
using qv::testing::TempDir;
using qv::testing::write_file;
using K = NotVerified::Kind;

Bytes32 id(unsigned char b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

// The key must be at most 32 bytes long, since the copy does not check the size; a shorter one is
// padded with zeros.
Bytes32 key_bytes(const std::string& key) {
  Bytes32 k{};
  std::copy(key.begin(), key.end(), k.begin());
  return k;
}

// A pair in a fresh folder and the store opened on it.
struct Fixture {
  // Declaration order matters: the folder must exist before `make_pair` writes into it, and
  // `store` needs the key that `make_pair` returns.
  TempDir dir;
  std::string key = *make_pair(dir.path(), Body{});
  FileStore store{dir.path(), key_bytes(key), 0ms};
  Body body() { return *parse(read_file(dir / kAnswersFile)); }
  std::string bytes() { return read_file(dir / kAnswersFile); }
};

const Outcome kSavedCancel = Outcome::not_verified(NotVerified::saved(NotVerified::of(K::Cancelled)));

TEST(FileStore, ThreeTriesThenSettledAsCancelled) {
  Fixture f;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    auto begun = f.store.begin(id(1), id(9));
    ASSERT_TRUE(begun);
    ASSERT_TRUE(begun->fresh());
    EXPECT_EQ(std::get<std::uint32_t>(begun->value), n);
  }
  EXPECT_EQ(f.body().tries.at(sys::hex(id(1))), 3u);
  auto fourth = f.store.begin(id(1), id(9));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(std::get<Outcome>(fourth->value), kSavedCancel);
  ASSERT_EQ(f.body().final.size(), 1u);
  EXPECT_EQ(f.body().final[0], (FinalRec{sys::hex(id(1)), "nv", "cancel"}));
  const std::string after_fourth = f.bytes();
  auto fifth = f.store.begin(id(1), id(9));
  EXPECT_EQ(std::get<Outcome>(fifth->value), kSavedCancel);
  EXPECT_EQ(f.bytes(), after_fourth) << "a final answer writes nothing";
  EXPECT_EQ(f.store.settled(id(1)).value(), kSavedCancel);
  EXPECT_EQ(f.store.settled(id(2)).value(), std::nullopt);
}

TEST(FileStore, APoisonWinsAndAFinalAnswerSticks) {
  Fixture f;
  // A first reason sticks against a second one, but not against a fail.
  ASSERT_TRUE(f.store.finalize(id(1), NotVerified::of(K::RunTimedOut)));
  const std::string once = f.bytes();
  ASSERT_TRUE(f.store.finalize(id(1), NotVerified::of(K::OutOfTime)));
  EXPECT_EQ(f.bytes(), once) << "finalize after a final record writes nothing";
  EXPECT_EQ(f.store.settled(id(1)).value(),
            Outcome::not_verified(NotVerified::saved(NotVerified::of(K::RunTimedOut))));
  ASSERT_TRUE(f.store.poison(id(1)));
  ASSERT_TRUE(f.store.poison(id(1)));
  EXPECT_EQ(f.body().final.size(), 2u) << "one fail record beside the nv one";
  EXPECT_EQ(f.store.settled(id(1)).value(), Outcome::fail(false));
  // Positions not seen before make no difference, as final records are kept per content.
  EXPECT_EQ(std::get<Outcome>(f.store.begin(id(1), id(2))->value), Outcome::fail(false));
}

TEST(FileStore, PassesCountOnlyUnderTheirKeyAndForTheSamePositions) {
  Fixture f;
  ASSERT_TRUE(f.store.save_pass(id(1), id(7)));
  ASSERT_TRUE(f.store.save_pass(id(1), id(7)));
  EXPECT_EQ(f.body().answers.size(), 1u);
  EXPECT_EQ(std::get<Outcome>(f.store.begin(id(1), id(7))->value), Outcome::pass());
  EXPECT_TRUE(f.body().tries.empty()) << "a saved pass counts no try";
  // This counts try 1 for content 1, although its pass for positions 7 stays saved.
  EXPECT_TRUE(f.store.begin(id(1), id(8))->fresh()) << "other positions";

  // Another key over the same file: passes are neither used nor added.
  FileStore other(f.dir.path(), id(0x42), 0ms);
  const std::string before = f.bytes();
  ASSERT_TRUE(other.save_pass(id(3), id(3)));
  EXPECT_EQ(f.bytes(), before);
  auto begun = other.begin(id(1), id(7));
  ASSERT_TRUE(begun->fresh());
  // Try 1 was the begin with positions 8 above; the count is per content and not tied to the key.
  EXPECT_EQ(std::get<std::uint32_t>(begun->value), 2u) << "the try is still counted";
}

TEST(FileStore, KeepsTheNewestHundredThousandPasses) {
  Fixture f;
  Body body = f.body();
  // Filled in directly, since 100,000 calls of `save_pass` would each parse and rewrite the whole
  // file.
  for (std::size_t i = 0; i < kMaxPasses; ++i) body.answers.push_back({std::to_string(i), "p", i});
  write_file(f.dir / kAnswersFile, encode(body));
  ASSERT_TRUE(f.store.save_pass(id(1), id(1)));
  const Body after = f.body();
  ASSERT_EQ(after.answers.size(), kMaxPasses);
  // The file held one pass too many, so only entry "0" is dropped.
  EXPECT_EQ(after.answers.front().c, "1");
  EXPECT_EQ(after.answers.back().c, sys::hex(id(1)));
}

TEST(FinalAnswers, CodeWordsGoBothWays) {
  struct Case {
    NotVerified reason;
    const char* why;
    NotVerified read_back;
  };
  // The middle column is the saved word. It carries no detail text, so "segfault" and "disk" read
  // back empty; a `saved` wrapper is looked through; and `Differs`, having no word of its own,
  // becomes "other" and reads back as a failed run.
  const Case cases[] = {
      {NotVerified::of(K::RunTimedOut), "timeout", NotVerified::of(K::RunTimedOut)},
      {NotVerified::of(K::OutOfTime), "budget", NotVerified::of(K::OutOfTime)},
      {NotVerified::of(K::Cancelled), "cancel", NotVerified::of(K::Cancelled)},
      {NotVerified::of(K::NotComparable), "weights", NotVerified::of(K::NotComparable)},
      {NotVerified::strategy_failed("segfault"), "crash", NotVerified::strategy_failed("")},
      {NotVerified::saved(NotVerified::of(K::OutOfTime)), "budget", NotVerified::of(K::OutOfTime)},
      {NotVerified::run_failed("disk"), "other", NotVerified::run_failed("")},
      {NotVerified::of(K::Differs), "other", NotVerified::run_failed("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(why_code(c.reason), c.why) << c.why;
    EXPECT_EQ(final_of({{"c", "nv", c.why}}, "c"), Outcome::not_verified(NotVerified::saved(c.read_back))) << c.why;
  }
  // An unknown word still counts as settled, with the same reason as "other".
  EXPECT_EQ(final_of({{"c", "nv", "no such word"}}, "c"),
            Outcome::not_verified(NotVerified::saved(NotVerified::run_failed(""))));
  // The fail comes second in the list and still wins.
  EXPECT_EQ(final_of({{"c", "nv", "timeout"}, {"c", "fail", "fail"}}, "c"), Outcome::fail(false));
  EXPECT_EQ(final_of({{"d", "fail", "fail"}}, "c"), std::nullopt);
}

TEST(FileStore, AnUnusableFileIsTheUnreadableReasonAndIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string detail_start;
  };
  const Case cases[] = {
      {"gone", [](const fs::path& d) { fs::remove(d / kAnswersFile); },
       "The saved answers file is gone, but its key file is still there."},
      {"not JSON", [](const fs::path& d) { write_file(d / kAnswersFile, "{"); }, "the answer store is damaged: "},
      {"too large", [](const fs::path& d) { write_file(d / kAnswersFile, std::string(kMaxFileBytes + 1, ' ')); },
       "is larger than"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The damage comes after the pair is made, so the key file stays in place.
    c.damage(f.dir.path());
    auto r = f.store.begin(id(1), id(1));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), K::AnswersUnreadable) << c.what;
    EXPECT_NE(r.error().detail().find(c.detail_start), std::string::npos) << c.what << ": " << r.error().detail();
  }
}

TEST(FileStore, ABusyLockIsTheBusyReasonAndNothingIsWritten) {
  Fixture f;
  const std::string before = f.bytes();
  const int fd = ::open((f.dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another open file description: another holder
  // The fixture's own store has a wait of 0ms; this one has 120ms to use up before it gives up.
  FileStore waiting(f.dir.path(), key_bytes(f.key), 120ms);
  const auto started = std::chrono::steady_clock::now();
  auto r = waiting.begin(id(1), id(1));
  // Asking for 100ms and not the full 120ms leaves some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NotVerified::of(K::AnswersBusy));
  // A begin that never got the lock has used no try.
  EXPECT_EQ(f.bytes(), before);
  ::close(fd);
}

// A write that fails: the operation answers the unreadable reason and the
// file keeps its old bytes.
class FailingRename : public testing::OsWrapper {
 public:
  // Both ways to rename fail, so the replacing step cannot succeed whichever one the write uses.
  sys::Status rename(const std::filesystem::path&, const std::filesystem::path&) override { return std::unexpected(ENOSPC); }
  sys::Status rename_at(int, const char*, int, const char*, unsigned) override { return std::unexpected(ENOSPC); }
};

TEST(FileStore, AFailedWriteKeepsTheOldFile) {
  Fixture f;
  const std::string before = f.bytes();
  FailingRename failing;
  // Swapped in after the fixture, whose own files must be written first, and put back when the
  // scope ends.
  sys::ScopedOs swap(failing);
  auto r = f.store.poison(id(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::AnswersUnreadable);
  EXPECT_EQ(f.bytes(), before);
  // A failed rename must not leave its temporary file behind either.
  for (const auto& entry : fs::directory_iterator(f.dir.path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace qv::check_answers
