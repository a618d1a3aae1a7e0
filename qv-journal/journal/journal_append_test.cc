// Appends refused before anything is written, canonical parameter texts,
// and journal paths through a symbolic link.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using pyjson::PyJson;

// Wraps the number 1 in the given count of arrays, so nested(2) is [[1]] and nested(0) is plain 1.
PyJson nested(int arrays) {
  PyJson v = PyJson::from(1);
  for (int i = 0; i < arrays; ++i) v = PyJson::array({v});
  return v;
}

// Each case spoils one thing in an otherwise good run and expects the exact message, so rewording
// a refusal means changing this table too.
TEST(JournalAppend, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. One that
    // captured a variable would no longer convert.
    void (*change)(NewRun&, std::optional<std::string>&);
    std::string message;
  };
  const Case cases[] = {
      {"empty returns", [](NewRun& r, auto&) { r.returns.values.clear(); }, "returns must be non-empty and finite"},
      {"NaN return", [](NewRun& r, auto&) { r.returns.values[1] = NAN; }, "returns must be non-empty and finite"},
      {"by too long", [](NewRun&, auto& by) { by = std::string(201, 'x'); }, "by must be at most 200 characters"},
      {"too deep", [](NewRun& r, auto&) { r.params = {{"p", nested(100)}}; }, "params may nest at most 100 levels deep"},
      {"repeated name",
       [](NewRun& r, auto&) { r.params = {{"a", PyJson::from(1)}, {"a", PyJson::from(2)}}; },
       "the name \"a\" appears twice in params"},
      {"not an integer", [](NewRun& r, auto&) { r.params = {{"k", PyJson::integer_text("1e3")}}; },
       "param \"k\": \"1e3\" is not an integer"},
      {"negative periods", [](NewRun& r, auto&) { r.periods_per_year = -1; }, "math domain error"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so a file left by one refusal cannot be blamed on another.
    testing::TempDir tmp;
    fs::create_directories(tmp / "project");
    Journal journal(tmp / "project", tmp / "anchors");
    NewRun run = testing::numbered_run(0);
    std::optional<std::string> by;
    c.change(run, by);
    auto appended = journal.append(run, by);
    ASSERT_FALSE(appended) << c.name;
    EXPECT_EQ(appended.error().variant(), JournalError::Variant::Invalid) << c.name;
    EXPECT_EQ(appended.error().text(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(journal.file())) << c.name;
    // The returns folder may have been created by then, but no returns file may be in it.
    EXPECT_TRUE(!fs::exists(journal.returns_folder()) || fs::is_empty(journal.returns_folder())) << c.name;
  }
}

// The counterpart of the refusals above: a value exactly at the limit must pass. 99 arrays are
// accepted where 100 were refused, and by has 200 characters where 201 were too many.
TEST(JournalAppend, LimitsAcceptTheirLargestValue) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project", tmp / "anchors");
  NewRun run = testing::numbered_run(0);
  run.params = {{"p", nested(99)}};
  std::string by;
  // Fifty rounds of four characters make 200 characters but 50 * (1 + 2 + 3 + 4) = 500 bytes, so a
  // limit that counted bytes would fail here.
  for (int i = 0; i < 50; ++i) by += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1-, 2-, 3- and 4-byte characters
  auto appended = journal.append(run, by);
  ASSERT_TRUE(appended) << appended.error().display();
  EXPECT_EQ(appended->seq, 1u);
  EXPECT_TRUE(journal.verify()->ok);
}

// Leading zeros and a negative zero must not reach the file: 007 is written as 7, and both -0 and
// -00 as 0, also inside an array.
TEST(JournalAppend, IntegerTextsAreWrittenCanonically) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project");
  NewRun run = testing::numbered_run(0);
  run.params = {{"a", PyJson::integer_text("007")}, {"b", PyJson::integer_text("-0")},
                {"c", PyJson::array({PyJson::integer_text("-00")})}};
  auto appended = journal.append(run, std::nullopt);
  ASSERT_TRUE(appended) << appended.error().display();
  const std::string text = testing::read_file(journal.file());
  EXPECT_NE(text.find("\"params\":{\"a\":7,\"b\":0,\"c\":[0]}"), std::string::npos) << text;
  auto scan = journal.read_scan(false);
  EXPECT_TRUE(scan->problems.empty());
  // The entry append returns must equal the one read back, so it has to carry the canonical
  // numbers and not the texts it was given.
  EXPECT_EQ(scan->runs[0].entry.params, appended->entry.params);
}

// The link points to a folder that exists, so writing through it would have worked. Both append
// and read_scan have to refuse it, and the target must stay empty.
TEST(JournalAppend, ALinkedJournalFolderIsRefused) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "project" / ".quorvel");
  Journal journal(tmp / "project", tmp / "anchors");
  auto appended = journal.append(testing::numbered_run(0), std::nullopt);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().variant(), JournalError::Variant::Unsafe);
  auto scan = journal.read_scan(false);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().variant(), JournalError::Variant::Unsafe);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

// Parquet keeps no seconds: the run is recorded as its file reads back, so
// the journal verifies and the returns match their recorded hash.
TEST(JournalAppend, SecondsTimedReturnsAreRecordedAsTheirFileKeepsThem) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "project");
  Journal journal(tmp / "project", tmp / "anchors");
  NewRun run = testing::numbered_run(0);
  std::vector<std::int64_t> stamps;
  // One stamp per return, a day of 86,400 seconds apart, so that the index is as long as the
  // values.
  for (std::size_t i = 0; i < run.returns.values.size(); ++i) stamps.push_back(1'700'000'000 + 86'400 * std::int64_t(i));
  run.returns.index = TimestampIndex{stamps, TimeUnit::Second, "UTC"};
  auto appended = journal.append(run, std::nullopt);
  ASSERT_TRUE(appended) << appended.error().display();
  EXPECT_EQ(testing::verify_text(journal), "ok");
  auto file = Returns::read_parquet(*journal::returns_file(journal.returns_folder(), appended->entry.run_id));
  ASSERT_TRUE(file) << file.error().display();
  const auto& read = std::get<TimestampIndex>(file->index);
  EXPECT_EQ(read.unit, TimeUnit::Milli);
  // The first stamp times 1000: 1,700,000,000 seconds become 1,700,000,000,000 milliseconds.
  EXPECT_EQ(read.values.front(), 1'700'000'000'000);
  // The change of unit must not show in the labels, which are compared with those of the run as it
  // was given.
  EXPECT_EQ(file->labels(), run.returns.labels());
  auto scan = journal.read_scan(false);
  ASSERT_TRUE(scan && scan->runs.size() == 1 && scan->runs[0].ret);
  // Hashes the returns as read from the file, in milliseconds. A hash recorded from the stamps in
  // seconds could fail to match here.
  EXPECT_EQ(*chain::returns_hash(*file), *scan->runs[0].ret);

  NewRun far = testing::numbered_run(1);
  // Dividing by 999 puts each stamp just above the largest number of seconds that still fits in 64
  // bits once multiplied by 1000. The run must be refused and not recorded with wrapped times.
  far.returns.index = TimestampIndex{std::vector<std::int64_t>(far.returns.values.size(), INT64_MAX / 999),
                                     TimeUnit::Second, std::nullopt};
  auto refused = journal.append(far, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), JournalError::Variant::Invalid);
  // The refused run leaves the journal as it was, with only the first run in it.
  EXPECT_EQ(journal.read_scan(false)->runs.size(), 1u);
}

}  // namespace
}  // namespace qv
