#include "qv-journal/journal/written_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/pyjson_writer.h"

namespace qv::chain {
namespace {

using pyjson::PyJson;

std::string text_of(const pyjson::Object& members) { return pyjson::dumps_with(PyJson::object(members), ",", ":"); }

// A run line as an append writes it, with parameters of every plain kind.
std::string written_line() {
  JournalEntry e = testing::journal_entry(1);
  e.file = "strategies/momentum.py";
  e.params = {{"slow", PyJson::from(50)},   {"fast", PyJson::number(1.5)}, {"name", PyJson::str("ma")},
              {"on", PyJson::boolean(true)}, {"off", PyJson::boolean(false)}, {"cap", PyJson::null()},
              {"neg", PyJson::from(-7)}};
  e.data_fingerprint = "sha256:" + std::string(64, 'c');
  e.metrics = {{"total_return", 0.5}, {"sharpe", -1.25}};
  pyjson::Object m = e.to_items();
  for (const auto& [key, fill] : {std::pair{"ret", 'd'}, {"trial", 'e'}})
    m.emplace_back(key, PyJson::str("sha256:" + std::string(64, fill)));
  m.insert(m.end() - 2, {"seq", PyJson::from(4)});
  m.emplace_back("by", PyJson::str("agent"));
  m.emplace_back("prev", PyJson::str("sha256:" + std::string(64, 'f')));
  return text_of(m);
}

std::string replaced(std::string line, const std::string& from, const std::string& to) {
  const auto at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// Whatever the written form reads must be what the general reader gives the
// same bytes; lines outside the form are the general reader's alone.
TEST(WrittenRun, ReadsAsTheGeneralReaderOrNotAtAll) {
  const std::string line = written_line();
  const std::string ret = R"(,"ret":"sha256:)" + std::string(64, 'd') + "\"";
  const std::string by = R"(,"by":"agent")";
  const std::string params = R"({"slow":50,"fast":1.5,"name":"ma","on":true,"off":false,"cap":null,"neg":-7})";
  struct Case {
    std::string name;
    std::string line;
    bool written;
  };
  const std::vector<Case> cases = {
      {"as written", line, true},
      {"with the trials shown", replaced(line, by, by + R"(,"trials_shown":12)"), true},
      {"trials shown in their format", replaced(line, by, by + R"(,"trials_shown":12,"fmt":3)"), true},
      {"trials shown in a newer format", replaced(line, by, by + R"(,"trials_shown":12,"fmt":4)"), false},
      {"the format without trials shown", replaced(line, by, by + R"(,"fmt":3)"), false},
      {"trials shown before by", replaced(line, by, R"(,"trials_shown":12)" + by), false},
      {"trials shown negative", replaced(line, by, by + R"(,"trials_shown":-1)"), false},
      {"trials shown as text", replaced(line, by, by + R"(,"trials_shown":"12")"), false},
      {"no by", replaced(line, by, ""), true},
      {"no ret", replaced(line, ret, ""), true},
      {"no fingerprint",
       replaced(line, R"("data_fingerprint":"sha256:)" + std::string(64, 'c') + "\"", R"("data_fingerprint":null)"),
       true},
      {"no params", replaced(line, params, "{}"), true},
      {"no metrics", replaced(line, R"({"total_return":0.5,"sharpe":-1.25})", "{}"), true},
      {"whole ts", replaced(line, "1700000001.0", "1700000001"), true},
      {"exponent param", replaced(line, R"("fast":1.5)", R"("fast":15E-1)"), true},
      {"negative zero param", replaced(line, R"("neg":-7)", R"("neg":-0)"), false},
      {"space after a colon", replaced(line, R"("ts":)", R"("ts": )"), false},
      {"space at the end", line + " ", false},
      {"escaped text", replaced(line, "strategies/momentum.py", R"(strategies\/momentum.py)"), false},
      {"non-ASCII text", replaced(line, "momentum", "m\xc3\xb6mentum"), false},
      {"raw tab in a text", replaced(line, "momentum", "mom\tentum"), false},
      {"nested param", replaced(line, R"("slow":50)", R"("slow":[50])"), false},
      {"repeated param", replaced(line, R"("name":"ma")", R"("slow":"ma")"), false},
      {"repeated metric", replaced(line, R"("sharpe":)", R"("total_return":)"), false},
      {"NaN metric", replaced(line, "-1.25", "NaN"), false},
      {"text metric", replaced(line, "-1.25", R"("x")"), false},
      {"leading zero n_obs", replaced(line, R"("n_obs":2)", R"("n_obs":03)"), false},
      {"negative n_obs", replaced(line, R"("n_obs":2)", R"("n_obs":-3)"), false},
      {"fraction n_obs", replaced(line, R"("n_obs":2)", R"("n_obs":3.0)"), false},
      {"seq past 64 bits", replaced(line, R"("seq":4)", R"("seq":18446744073709551616)"), false},
      {"largest seq", replaced(line, R"("seq":4)", R"("seq":18446744073709551615)"), true},
      {"seq with a plus", replaced(line, R"("seq":4)", R"("seq":+4)"), false},
      {"huge ts", replaced(line, "1700000001.0", "1e400"), false},
      {"text ts", replaced(line, "1700000001.0", R"("now")"), false},
      {"number trial", replaced(line, R"("trial":"sha256:)" + std::string(64, 'e') + "\"", R"("trial":1)"), false},
      {"null prev", replaced(line, R"("prev":"sha256:)" + std::string(64, 'f') + "\"", R"("prev":null)"), false},
      {"fmt member", replaced(line, R"(,"seq":4)", R"(,"fmt":3,"seq":4)"), false},
      {"unknown member", replaced(line, R"(,"seq":4)", R"(,"extra":1,"seq":4)"), false},
      {"members swapped",
       replaced(line, R"("ts":1700000001.0,"file":"strategies/momentum.py")",
                R"("file":"strategies/momentum.py","ts":1700000001.0)"),
       false},
      {"data after the line", line + "x", false},
      {"torn", line.substr(0, line.size() / 2), false},
      {"no closing brace", line.substr(0, line.size() - 1), false},
      {"empty", "", false},
  };
  WrittenRun written;
  for (const auto& c : cases) {
    // One reader for every line, as a scan reuses it: nothing of one line
    // may reach the next.
    const bool read = read_written_run(c.line, written);
    EXPECT_EQ(read, c.written) << c.name;
    if (!read) continue;
    const RunLine fast = written.run_line();
    const Line general = parse_line(c.line);
    const auto* run = std::get_if<RunLine>(&general);
    ASSERT_NE(run, nullptr) << c.name;
    EXPECT_EQ(text_of(fast.entry.to_items()), text_of(run->entry.to_items())) << c.name;
    EXPECT_EQ(fast.entry.params, run->entry.params) << c.name;
    EXPECT_EQ(fast.seq, run->seq) << c.name;
    EXPECT_EQ(written.prev, run->prev) << c.name;
    EXPECT_EQ(written.trial, run->trial) << c.name;
    EXPECT_EQ(fast.by, run->by) << c.name;
    EXPECT_EQ(fast.ret, run->ret) << c.name;
    EXPECT_EQ(fast.shown, run->shown) << c.name;
  }
  const std::string shown = replaced(line, by, by + R"(,"trials_shown":12)");  // the read's views stay in it
  ASSERT_TRUE(read_written_run(shown, written));
  EXPECT_EQ(written.run_line().shown, 12u);
}

// The lines of a chain of four runs, each written as an append writes it.
std::vector<std::string> chain_lines() {
  std::vector<std::string> lines;
  std::string text;
  for (int n = 1; n <= 4; ++n) {
    auto scan = scan_text(text, false, "journal.jsonl");
    const JournalEntry e = testing::journal_entry(n);
    auto line = scan->build_line(e.to_items(), {{"trial", PyJson::str(trial_key(e, std::nullopt))}});
    lines.push_back(line->second);
    text += line->second + "\n";
  }
  return lines;
}

// A chain whose lines are in the written form or not, damaged or not, finds
// the same problems at both depths, and its records are the lines' hashes.
TEST(WrittenRun, ChainsOfWrittenAndOtherLinesFindTheirProblems) {
  const std::vector<std::string> lines = chain_lines();
  for (const auto& line : lines) ASSERT_TRUE(read_written_run(line, *std::make_unique<WrittenRun>())) << line;
  auto edited = [&](std::size_t at, const std::string& from, const std::string& to) {
    std::vector<std::string> out = lines;
    out[at] = replaced(out[at], from, to);
    return out;
  };
  const std::string prev3 = sha(lines[1]);
  std::string upper = prev3;
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string trial2 = trial_key(testing::journal_entry(2), std::nullopt);
  const std::string breaks3 = "line 3 (seq 3) does not follow the line before it";
  // A changed line 3 is also no longer the line line 4 follows.
  const std::string breaks4 = "line 4 (seq 4) does not follow the line before it";
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"as written", lines, {}},
      {"a link in capitals", edited(2, prev3, upper), {breaks3, breaks4}},
      {"a link to another line", edited(2, prev3, sha(lines[0])), {breaks3, breaks4}},
      {"a line in another form", edited(1, R"("ts":)", R"("ts": )"), {breaks3}},
      {"a wrong trial key", edited(1, trial2, trial_key(testing::journal_entry(3), std::nullopt)),
       {"line 2: the trial key does not match the run", breaks3}},
      {"a seq skipped", edited(3, R"("seq":4)", R"("seq":5)"), {"line 4 has seq 5, expected 4"}},
      {"a torn line", edited(1, lines[1], lines[1].substr(0, 40)), {breaks3, "line 3 has seq 3, expected 2"}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& line : c.lines) text += line + "\n";
    for (const ScanDepth depth : {ScanDepth::views, ScanDepth::chain}) {
      auto scan = scan_text(text, false, "journal.jsonl", depth);
      ASSERT_TRUE(scan) << c.name;
      std::vector<std::string> found;
      for (const auto& p : scan->problems) found.push_back(p.detail);
      EXPECT_EQ(found, c.problems) << c.name;
      std::vector<std::string> hashes, expected;
      for (const auto& r : scan->records) hashes.push_back(r.hash);
      for (const auto& line : c.lines)
        if (line.ends_with('}')) expected.push_back(sha(line));
      EXPECT_EQ(hashes, expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv::chain
