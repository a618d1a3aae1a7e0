// Side files as read: which lines are kept, which only raise a flag, and
// which make the whole file unusable; and the shown verdict's side state
// the scan settles from them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-journal/journal/side_file.h"

namespace qv::chain {
namespace {

using pyjson::PyJson;

const std::filesystem::path kPath = "journal.jsonl";
const std::string kRun = std::string(32, 'a');
const std::string kHash = "sha256:" + std::string(64, 'b');

std::string record(std::string_view run_id, std::uint64_t seq, std::string_view hash, std::string_view dsr,
                   std::string_view luck) {
  return "{\"fmt\":1,\"run_id\":\"" + std::string(run_id) + "\",\"seq\":" + std::to_string(seq) +
         ",\"line_hash\":\"" + std::string(hash) + "\",\"dsr\":" + std::string(dsr) + ",\"luck\":" +
         std::string(luck) + "}";
}

std::string lines(std::size_t n, const std::string& line) {
  std::string out;
  out.reserve(n * (line.size() + 1));
  for (std::size_t i = 0; i < n; ++i) out += line + "\n";
  return out;
}

TEST(SideFileRead, LinesKeptFlaggedOrRefused) {
  const std::string good = record(kRun, 2, kHash, "0.5", "null");
  const std::string other = record(kRun, 3, "sha256:c", "null", "null");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<ExtraReason> reason;
    bool bad_line;
    bool newer;
    std::vector<std::string> kept;  // line hashes, in the run's order
  };
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt, false, false, {}},
      {"one record", good + "\n", std::nullopt, false, false, {kHash}},
      {"blank and padded lines", "\n  \t\n  " + good + " \r\n", std::nullopt, false, false, {kHash}},
      {"an unfinished last line is not read", other + "\n" + good, std::nullopt, true, false, {"sha256:c"}},
      {"the first record of a hash wins", good + "\n" + record(kRun, 9, kHash, "0.1", "null") + "\n", std::nullopt,
       false, false, {kHash}},
      {"a seventh member", good.substr(0, good.size() - 1) + ",\"x\":1}\n", std::nullopt, true, false, {}},
      {"a missing member", "{\"fmt\":1,\"run_id\":\"a\",\"seq\":1,\"line_hash\":\"h\",\"dsr\":null}\n", std::nullopt,
       true, false, {}},
      {"fmt 0", "{\"fmt\":0,\"line_hash\":\"h\"}\n", std::nullopt, true, false, {}},
      {"fmt not an integer", "{\"fmt\":1.0,\"line_hash\":\"h\"}\n", std::nullopt, true, false, {}},
      {"negative seq", "{\"fmt\":1,\"run_id\":\"a\",\"seq\":-1,\"line_hash\":\"h\",\"dsr\":null,\"luck\":null}\n",
       std::nullopt, true, false, {}},
      {"run id not a text", "{\"fmt\":1,\"run_id\":5,\"seq\":1,\"line_hash\":\"h\",\"dsr\":null,\"luck\":null}\n",
       std::nullopt, true, false, {}},
      {"not an object", "[1,2]\n", std::nullopt, true, false, {}},
      {"not JSON", "{fmt\n", std::nullopt, true, false, {}},
      {"newer format without a hash", "{\"fmt\":2}\n", std::nullopt, false, true, {}},
      {"newer format with a hash", "{\"fmt\":7,\"line_hash\":\"h\",\"what\":[]}\n", std::nullopt, false, false,
       {"h"}},
      {"a huge format number", "{\"fmt\":100000000000000000000000}\n", std::nullopt, false, true, {}},
      {"not UTF-8", good + "\n\xff\n", ExtraReason::BadUtf8, false, false, {}},
      {"20000 lines", lines(20000, "{}"), std::nullopt, true, false, {}},
      {"20001 lines", lines(20001, good), ExtraReason::TooBig, false, false, {}},
      {"20000 lines and an unfinished one", lines(20000, "") + "x", ExtraReason::TooBig, false, false, {}},
  };
  for (const auto& c : cases) {
    const extra::SideFile file = extra::read_text(c.bytes);
    EXPECT_EQ(file.reason, c.reason) << c.name;
    EXPECT_EQ(file.bad_line, c.bad_line) << c.name;
    EXPECT_EQ(file.newer_format, c.newer) << c.name;
    EXPECT_EQ(file.by_hash.size(), c.kept.size()) << c.name;
    std::vector<std::string> listed;
    for (const auto& [run, hashes] : file.by_run) listed.insert(listed.end(), hashes.begin(), hashes.end());
    EXPECT_EQ(listed, c.kept) << c.name;
  }
  const extra::SideFile first = extra::read_text(good + "\n" + record(kRun, 9, kHash, "0.1", "null") + "\n");
  EXPECT_EQ(first.by_hash.at(kHash).seq, 2u);
  EXPECT_EQ(first.by_hash.at(kHash).dsr, PyJson::number(0.5));
  const extra::SideFile newer = extra::read_text("{\"fmt\":7,\"line_hash\":\"h\",\"run_id\":\"r\"}\n");
  EXPECT_EQ(newer.by_hash.at("h").fmt, 7u);
  EXPECT_EQ(newer.by_hash.at("h").run_id, "");
  EXPECT_TRUE(newer.by_hash.at("h").dsr.is_null());
}

TEST(SideFileWrite, LineFormAndNonFiniteNumbers) {
  EXPECT_EQ(extra::side_line(kRun, 3, kHash, 0.97, lab::Luck{1.25, 5, "measured"}),
            record(kRun, 3, kHash, "0.97", "{\"ceiling\":1.25,\"trials\":5,\"variance_source\":\"measured\"}") +
                "\n");
  EXPECT_EQ(extra::side_line(kRun, 3, kHash, std::nan(""), lab::Luck{INFINITY, 2, "assumed_noise"}),
            record(kRun, 3, kHash, "null", "{\"ceiling\":null,\"trials\":2,\"variance_source\":\"assumed_noise\"}") +
                "\n");
  EXPECT_EQ(extra::side_line(kRun, 0, kHash, 1e-7, std::nullopt), record(kRun, 0, kHash, "1e-07", "null") + "\n");
  // What the writer writes, the reader keeps.
  const extra::SideFile back = extra::read_text(extra::side_line(kRun, 3, kHash, 0.5, lab::Luck{1, 2, "measured"}));
  ASSERT_TRUE(back.by_hash.contains(kHash));
  EXPECT_FALSE(back.bad_line);
  EXPECT_EQ(extra::read_luck(back.by_hash.at(kHash).luck), (lab::Luck{1, 2, "measured"}));
}

std::string with_run(const std::string& text, int n) {
  auto scan = scan_text(text, false, kPath);
  const JournalEntry e = testing::journal_entry(n);
  auto line = scan->build_line(e.to_items(), {{"trial", PyJson::str(trial_key(e, std::nullopt))}});
  return text + line->second + "\n";
}

struct Written {
  std::string text;
  std::uint64_t seq;
  std::string hash;
};

Written with_verdict(const std::string& text, const StoredVerdict& v) {
  auto scan = scan_text(text, false, kPath);
  auto line = scan->build_line(verdict_members(v, 1700000100.25), {});
  return {text + line->second + "\n", line->first, sha(line->second)};
}

TEST(VerdictLine, MembersReadBackAsTheSameVerdict) {
  StoredVerdict v;
  v.run_id = testing::journal_entry(1).run_id;
  v.failed = {"Deflated Sharpe", "c1-sandbox"};
  v.unmet = {"c1-sandbox"};
  v.checks = 9;
  v.trials = 4;
  v.covered = true;
  v.graded = graded::Graded{graded::Grade::NotRobust, 1.5};
  const Written w = with_verdict(with_run("", 1), v);
  const std::string line = w.text.substr(w.text.find('\n') + 1, w.text.size() - w.text.find('\n') - 2);
  const std::string expected_start = "{\"kind\":\"verdict\",\"run_id\":\"" + v.run_id +
                                     "\",\"ts\":1700000100.25,\"robust\":false,\"label\":\"Not robust\",\"fails\":2,"
                                     "\"checks\":9,\"failed\":[\"Deflated Sharpe\",\"c1-sandbox\"],\"covered\":true,"
                                     "\"trials\":4,\"unmet\":[\"c1-sandbox\"],\"grade\":\"not_robust\",\"bar\":1.5,"
                                     "\"fmt\":2,\"seq\":2,\"prev\":\"sha256:";
  EXPECT_EQ(line.substr(0, expected_start.size()), expected_start);
  auto back = parse_line(line);
  ASSERT_TRUE(std::holds_alternative<VerdictLine>(back));
  EXPECT_EQ(std::get<VerdictLine>(back).verdict, v);

  // Without a bar there is no format member; a clean verdict has no unmet list.
  StoredVerdict plain = v;
  plain.failed.clear();
  plain.unmet.clear();
  plain.graded = graded::Graded{graded::Grade::Robust, std::nullopt};
  const pyjson::Object m = verdict_members(plain, 0);
  std::vector<std::string> keys;
  for (const auto& [k, value] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "run_id", "ts", "robust", "label", "fails", "checks", "failed",
                                            "covered", "trials", "grade"}));
  auto read = parse_line(scan_text("", false, kPath)->build_line(m, {})->second);
  ASSERT_TRUE(std::holds_alternative<VerdictLine>(read));
  EXPECT_EQ(std::get<VerdictLine>(read).verdict, plain);
}

class SideOf : public ::testing::Test {
 protected:
  void SetUp() override {
    verdict.run_id = testing::journal_entry(1).run_id;
    verdict.checks = 9;
    verdict.trials = 5;
    verdict.covered = true;
    verdict.graded = graded::Graded{graded::Grade::Robust, 0.5};
    written = with_verdict(with_run(with_run("", 1), 2), verdict);
  }

  std::optional<extra::Side> side_for(const std::string& side_text, const Written& w) const {
    auto scan = scan_text(w.text, false, kPath);
    return scan->side_of(extra::read_text(side_text), scan->shown_lines(), scan->verdict_hashes(), verdict.run_id);
  }

  std::string own(std::string_view dsr, std::string_view luck) const {
    return record(verdict.run_id, written.seq, written.hash, dsr, luck) + "\n";
  }

  StoredVerdict verdict;
  Written written;
};

TEST_F(SideOf, RecordsAcceptedOrRefused) {
  const std::string measured5 = "{\"ceiling\":1.2,\"trials\":5,\"variance_source\":\"measured\"}";
  const extra::Side accepted{0.97, lab::Luck{1.2, 5, "measured"}, std::nullopt};
  const extra::Side check_failed{std::nullopt, std::nullopt, ExtraReason::CheckFailed};
  struct Case {
    const char* name;
    std::vector<std::string> failed;  // of the verdict
    std::string side;
    extra::Side expected;
  };
  const std::vector<Case> cases = {
      {"dsr and luck that agree", {}, own("0.97", measured5), accepted},
      {"luck as an array", {}, own("0.97", "[1.2,5,\"measured\"]"), accepted},
      {"no numbers at all", {}, own("null", "null"), extra::Side{}},
      {"luck without a dsr", {}, own("null", measured5), extra::Side{std::nullopt, lab::Luck{1.2, 5, "measured"}, {}}},
      {"a high dsr with Deflated Sharpe failed", {"Deflated Sharpe"}, own("0.97", measured5), check_failed},
      {"a low dsr without Deflated Sharpe failed", {}, own("0.75", measured5), check_failed},
      {"a low dsr with Deflated Sharpe failed", {"Deflated Sharpe"}, own("0.75", measured5),
       extra::Side{0.75, lab::Luck{1.2, 5, "measured"}, {}}},
      {"a middle dsr either way", {"Deflated Sharpe"}, own("0.9", measured5),
       extra::Side{0.9, lab::Luck{1.2, 5, "measured"}, {}}},
      {"assumed noise is not held to the dsr rule", {},
       own("0.5", "{\"ceiling\":1.2,\"trials\":5,\"variance_source\":\"assumed_noise\"}"),
       extra::Side{0.5, lab::Luck{1.2, 5, "assumed_noise"}, {}}},
      {"a dsr without luck", {}, own("0.97", "null"), check_failed},
      {"a dsr above 1", {}, own("1.5", measured5), check_failed},
      {"a dsr that is text", {}, own("\"0.9\"", measured5), check_failed},
      {"an unknown variance source", {}, own("0.97", "{\"ceiling\":1.2,\"trials\":5,\"variance_source\":\"x\"}"),
       check_failed},
      {"a negative ceiling", {}, own("0.97", "{\"ceiling\":-1,\"trials\":5,\"variance_source\":\"measured\"}"),
       check_failed},
      {"luck for other trials", {}, own("0.97", "{\"ceiling\":1,\"trials\":4,\"variance_source\":\"measured\"}"),
       check_failed},
      {"luck of two elements", {}, own("0.97", "[1.2,5]"), check_failed},
      {"another run's id", {}, record(testing::journal_entry(2).run_id, written.seq, written.hash, "0.97", measured5) + "\n",
       check_failed},
      {"another seq", {}, record(verdict.run_id, written.seq + 1, written.hash, "0.97", measured5) + "\n",
       check_failed},
      {"a newer record for the line", {}, "{\"fmt\":2,\"line_hash\":\"" + written.hash + "\"}\n",
       extra::Side{{}, {}, ExtraReason::NewerFormat}},
      {"no record", {}, "", extra::Side{{}, {}, ExtraReason::Missing}},
      {"no record and a bad line", {}, "nonsense\n", extra::Side{{}, {}, ExtraReason::BadLine}},
      {"no record and a newer line", {}, "{\"fmt\":3}\n", extra::Side{{}, {}, ExtraReason::NewerFormat}},
      {"the run's record names a line that is gone", {},
       record(verdict.run_id, 7, "sha256:gone", "null", "null") + "\nnonsense\n", check_failed},
      {"an unusable file", {}, "\xff\n", extra::Side{{}, {}, ExtraReason::BadUtf8}},
  };
  for (const auto& c : cases) {
    StoredVerdict v = verdict;
    v.failed = c.failed;
    const Written w = with_verdict(with_run(with_run("", 1), 2), v);
    std::string side = c.side;
    for (std::size_t at = 0; (at = side.find(written.hash, at)) != std::string::npos; at += w.hash.size())
      side.replace(at, written.hash.size(), w.hash);
    auto scan = scan_text(w.text, false, kPath);
    ASSERT_TRUE(scan->problems.empty()) << c.name;
    EXPECT_EQ(scan->side_of(extra::read_text(side), scan->shown_lines(), scan->verdict_hashes(), v.run_id),
              c.expected)
        << c.name;
  }
}

TEST_F(SideOf, ADsrNeedsTwoTrials) {
  verdict.trials = 1;
  written = with_verdict(with_run("", 1), verdict);
  EXPECT_EQ(side_for(own("0.5", "{\"ceiling\":0,\"trials\":1,\"variance_source\":\"assumed_noise\"}"), written),
            (extra::Side{{}, {}, ExtraReason::CheckFailed}));
  EXPECT_EQ(side_for(own("null", "{\"ceiling\":0,\"trials\":1,\"variance_source\":\"assumed_noise\"}"), written),
            (extra::Side{{}, lab::Luck{0, 1, "assumed_noise"}, {}}));
}

TEST_F(SideOf, NoVerdictOrADisagreeingLog) {
  auto scan = scan_text(written.text, false, kPath);
  const extra::SideFile side = extra::read_text(own("null", "null"));
  EXPECT_FALSE(scan->side_of(side, scan->shown_lines(), scan->verdict_hashes(), testing::journal_entry(2).run_id));
  EXPECT_EQ(scan->side_of(side, scan->shown_lines(), scan->verdict_hashes(), verdict.run_id), extra::Side{});
  scan->verdict_logs.at(verdict.run_id).latest.checks = 10;
  EXPECT_EQ(scan->side_of(side, scan->shown_lines(), scan->verdict_hashes(), verdict.run_id),
            (extra::Side{{}, {}, ExtraReason::CheckFailed}));
}

}  // namespace
}  // namespace qv::chain
