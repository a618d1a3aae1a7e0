/*
 * Runs the log's append against files in a temporary folder and the line parser against hand-made
 * text. Each test owns a Log, plants earlier contents through put when it needs them, appends, and
 * then compares the raw file text or parses it back. Expected lines come from line_text, so hashes
 * and sequence numbers are worked out from the same bytes that were planted.
 */
#include "qv-journal/ledger/confirm_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "qv-journal/ledger/ledger_fixture.h"
#include "qv-sys/fd.h"
#include "testing/cc/faulty_os.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ids that pass the id rule: 32 lowercase characters. The tests below get refusals from 31 of them
// plus a capital, from 32 capitals and from "abc".
const std::string kIdea(32, 'a');
const std::string kOther(32, 'b');

// Returns one line without its newline. to_raw does not apply the reader's rules, so a seq of 0 or
// a malformed prev still comes out as text, which LineRules relies on to build bad lines.
std::string line_text(std::uint64_t seq, const std::string& prev, const std::string& idea, std::uint64_t rec = 5) {
  ConfirmLine l;
  l.seq = seq;
  l.prev = prev;
  l.idea_id = idea;
  l.trials_counted = 7;
  l.idea_tries = 1;
  l.rec_unix = rec;
  return *l.to_raw();
}

// tmp must stay declared before log, because members initialise in declaration order and log's
// path is built from tmp.
struct Log {
  testing::TempDir tmp;
  ConfirmLog log{tmp / "base" / "confirms", 1s};
  std::string text() const { return testing::read_bytes(log.file()); }
  // Replaces the whole file. The explicit 0600 keeps the umask from deciding the mode, which
  // append checks.
  void put(std::string_view bytes) const {
    fs::create_directories(log.folder());
    testing::write_bytes(log.file(), bytes);
    ::chmod(log.file().c_str(), 0600);
  }
};

// Uses lstat so that a symbolic link would show its own mode, and keeps the setuid, setgid and
// sticky bits so that comparing with 0700 also rules those out.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ConfirmLog, TheFirstAppendMakesTheFolderAndFileDurable) {
  Log l;
  testing::FaultyOs counter;
  std::expected<Spent, JournalError> spent;
  {
    // The swap ends with this block, so just the append runs on the counting layer.
    sys::ScopedOs swap(counter);
    spent = l.log.append(kIdea, 12, 3);
  }
  ASSERT_TRUE(spent) << spent.error().display();
  EXPECT_EQ(spent->seq, 1u);
  EXPECT_TRUE(spent->written);
  // entry_of takes a line without its newline, hence the last byte is cut off.
  auto entry = confirms::entry_of(l.text().substr(0, l.text().size() - 1));
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->line.prev, confirms::genesis());
  EXPECT_EQ(entry->line.trials_counted, 12u);
  EXPECT_EQ(entry->line.idea_tries, 3u);
  EXPECT_EQ(mode_of(l.log.folder()), 0700u);
  EXPECT_EQ(mode_of(l.log.file()), 0600u);
  using Step = testing::FileStep;
  const auto log = counter.log();
  // Guards the iterator arithmetic below: end() - 3 is undefined on a shorter log. The order
  // matters too, as the bytes must reach the file before it is synced, and the folder sync makes
  // the new name durable.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ((std::vector<Step>(log.end() - 3, log.end())), (std::vector<Step>{Step::write, Step::sync_file, Step::sync_folder}));
}

TEST(ConfirmLog, ASecondAppendForTheIdeaWritesNothing) {
  Log l;
  ASSERT_TRUE(l.log.append(kIdea, 1, 1));
  ASSERT_TRUE(l.log.append(kOther, 1, 1));
  const std::string before = l.text();
  // Other counts for the same idea show that the idea id alone decides what is a repeat.
  auto again = l.log.append(kIdea, 99, 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->seq, 1u);
  EXPECT_FALSE(again->written);
  EXPECT_EQ(l.text(), before);
}

TEST(ConfirmLog, RepairsTheTailAndLinksToTheLastReadableLine) {
  const std::string first = line_text(1, confirms::genesis(), kOther);
  {
    Log l;  // a readable last line without its newline
    l.put(first);
    auto spent = l.log.append(kIdea, 1, 1);
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->seq, 2u);
    EXPECT_TRUE(l.text().starts_with(first + "\n"));
    // The text is first, newline, second, newline, so the second line starts at first.size() + 1
    // and is first.size() + 2 shorter than the whole. Its prev hashes the first line without the
    // newline.
    EXPECT_EQ(confirms::entry_of(l.text().substr(first.size() + 1, l.text().size() - first.size() - 2))->line.prev,
              chain::sha(first));
  }
  {
    Log l;  // half a line
    // Thirty bytes with no newline form a torn tail, which has to be cut before the new line goes
    // in.
    l.put(first + "\n" + first.substr(0, 30));
    ASSERT_TRUE(l.log.append(kIdea, 1, 1));
    const std::string text = l.text();
    ASSERT_TRUE(text.starts_with(first + "\n"));
    auto second = confirms::entry_of(text.substr(first.size() + 1, text.size() - first.size() - 2));
    ASSERT_TRUE(second) << "the half line is gone: " << text;
    EXPECT_EQ(second->line.seq, 2u);
    EXPECT_EQ(second->line.prev, chain::sha(first));
  }
  {
    Log l;  // an unreadable line in the middle and a blank one
    // to_raw writes the zero idea_tries that the reader refuses. Neither this line nor the blank
    // one counts, so seq 2 is given out again and prev skips back to the first line.
    ConfirmLine bad = *ConfirmLine::parse(line_text(2, chain::sha(first), kOther));
    bad.idea_tries = 0;
    l.put(first + "\n\n" + *bad.to_raw() + "\n");
    auto spent = l.log.append(kIdea, 1, 1);
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->seq, 2u);
    const auto scan = ConfirmScan::of(l.text());
    ASSERT_EQ(scan.entries.size(), 2u);
    EXPECT_EQ(scan.entries[1].line.prev, chain::sha(first));
  }
}

TEST(ConfirmLog, LineRules) {
  const std::string good = line_text(1, confirms::genesis(), kIdea);
  std::string spaced = good;
  // Still valid JSON with the same values; only the byte-for-byte comparison with the canonical
  // text can refuse it.
  spaced.insert(spaced.find(':') + 1, " ");
  std::string seq_first = good;
  seq_first.replace(0, std::string(R"({"v":1,"seq":1,)").size(), R"({"seq":1,"v":1,)");
  const std::string array = "[1,1,\"confirm_spend\",\"" + confirms::genesis() + "\",\"" + kIdea + "\",7,1,5]";
  std::string ninth = good;
  // Inserts before the closing brace, giving one member more than the eight of ConfirmLine.
  ninth.insert(ninth.size() - 1, R"(,"x":1)");
  struct Case {
    std::string text, why;
  };
  // An empty why means the line is accepted. The padded case is exactly 1025 bytes, one over
  // kConfirmLineCap, and its expected text shows that the cap is tested before the canonical form.
  const Case cases[] = {
      {good, ""},
      {line_text(1, confirms::genesis(), kIdea, 9'007'199'254'740'991), ""},
      {line_text(1, confirms::genesis(), kIdea, 9'007'199'254'740'992), "a number over 2^53-1"},
      {spaced, "not canonical"},
      {seq_first, "not canonical"},
      {array, "not canonical"},
      {ninth, "not a confirms line"},
      {good + std::string(1025 - good.size(), ' '), "over the line cap"},
      {line_text(1, confirms::genesis(), std::string(31, 'a') + "A"), "bad idea_id"},
      {line_text(0, confirms::genesis(), kIdea), "seq or idea_tries is 0"},
      {line_text(1, "sha256:" + std::string(64, 'G'), kIdea), "bad prev"},
      {"", "blank line"},
      {"\xff", "not UTF-8"},
  };
  for (const Case& c : cases) {
    auto e = confirms::entry_of(c.text);
    EXPECT_EQ(e ? std::string() : e.error(), c.why) << c.text;
  }
}

TEST(ConfirmLog, ALineThatCouldNotBeReadBackIsRefusedUnwritten) {
  struct Case {
    std::string idea;
    std::uint64_t trials, tries;
    std::string why;
  };
  for (const Case& c : {Case{std::string(32, 'A'), 1, 1, "bad idea_id"}, Case{"abc", 1, 1, "bad idea_id"},
                        Case{kIdea, 1, 0, "seq or idea_tries is 0"},
                        Case{kIdea, 9'007'199'254'740'992, 1, "a number over 2^53-1"}}) {
    // A fresh folder per case, so a file found below could only come from this append.
    Log l;
    auto spent = l.log.append(c.idea, c.trials, c.tries);
    ASSERT_FALSE(spent) << c.idea;
    EXPECT_EQ(spent.error().variant(), JournalError::Variant::Invalid);
    EXPECT_EQ(spent.error().display(), "the confirm spend line could not be read back: " + c.why);
    EXPECT_FALSE(fs::exists(l.log.file()));
  }
}

TEST(ConfirmLog, ALockHeldElsewhereEndsInBusyWithoutTouchingTheFile) {
  Log l;
  ASSERT_TRUE(l.log.append(kIdea, 1, 1));
  const std::string before = l.text();
  // flock belongs to the open file description, so a separate open conflicts with append's lock
  // even inside one process. The first append had to come earlier to create the folder.
  sys::Fd other(::open(l.log.folder().c_str(), O_RDONLY));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  auto spent = l.log.append(kOther, 1, 1);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().display(),
            "journal is busy: another process held " + l.log.folder().string() + " for 1s");
  EXPECT_EQ(l.text(), before);
}

TEST(ConfirmLog, FoldersAndFilesInTheWayAreRefused) {
  Log l;
  fs::create_directories(l.log.folder().parent_path());
  testing::write_bytes(l.log.folder(), "");
  auto spent = l.log.append(kIdea, 1, 1);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().display(), "the confirms folder is not a folder: " + l.log.folder().string());
  fs::remove(l.log.folder());
  // An empty log with good permissions would be accepted, so the write bits for group and others
  // set next are what causes the refusal.
  l.put("");
  ::chmod(l.log.file().c_str(), 0622);
  EXPECT_EQ(l.log.append(kIdea, 1, 1).error().variant(), JournalError::Variant::Unsafe);
}

}  // namespace
}  // namespace qv
