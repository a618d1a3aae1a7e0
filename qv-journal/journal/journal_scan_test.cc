// The scan of journal text without an anchor: the genesis of lines before
// the chain, seq and link checks, torn lines, and the shown verdicts.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/journal_fixture.h"
#include "qv-json/pyjson_writer.h"

namespace qv::chain {
namespace {

using pyjson::PyJson;

const std::filesystem::path kPath = "journal.jsonl";

std::string plain_line(int n) {
  return pyjson::dumps_with(PyJson::object(testing::journal_entry(n).to_items()), ",", ":");
}

// text with one more chained run line (or the given members) at its end.
std::string chain_run(const std::string& text, int n) {
  auto scan = scan_text(text, false, kPath);
  const JournalEntry e = testing::journal_entry(n);
  auto line = scan->build_line(e.to_items(), {{"trial", PyJson::str(trial_key(e, std::nullopt))}});
  return text + line->second + "\n";
}

// text with a chained run line for each of ns at its end, scanned once.
std::string chain_runs(std::string text, const std::vector<int>& ns) {
  auto scan = scan_text(text, false, kPath);
  for (int n : ns) {
    const JournalEntry e = testing::journal_entry(n);
    auto line = scan->build_line(e.to_items(), {{"trial", PyJson::str(trial_key(e, std::nullopt))}});
    scan->records.push_back({line->first, sha(line->second)});
    text += line->second + "\n";
  }
  return text;
}

std::string chain_verdict(const std::string& text, const StoredVerdict& v) {
  auto scan = scan_text(text, false, kPath);
  const RunVerdict view = v.view(1, v.trials, 0);
  pyjson::Object m = {{"ts", PyJson::number(1.5)},
                      {"kind", PyJson::str("verdict")},
                      {"run_id", PyJson::str(v.run_id)},
                      {"failed", PyJson::str_list(v.failed)},
                      {"covered", PyJson::boolean(v.covered)},
                      {"checks", PyJson::from(static_cast<std::int64_t>(v.checks))},
                      {"trials", PyJson::from(static_cast<std::int64_t>(v.trials))},
                      {"fails", PyJson::from(static_cast<std::int64_t>(view.fails))},
                      {"label", PyJson::str(view.label)},
                      {"robust", PyJson::boolean(view.robust)}};
  auto line = scan->build_line(m, {});
  return text + line->second + "\n";
}

TEST(JournalScan, EmptyJournalStartsAtTheGenesisOfNothing) {
  auto scan = scan_text("", true, kPath);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->runs.empty() && scan->records.empty() && scan->problems.empty());
  EXPECT_TRUE(scan->ends_with_newline);
  auto line = scan->build_line({}, {});
  EXPECT_EQ(line->first, 1u);
  EXPECT_NE(line->second.find("\"prev\":\"" + sha("") + "\""), std::string::npos);
}

TEST(JournalScan, LegacyLinesAndBlankLinesMakeTheGenesis) {
  const std::string legacy = plain_line(1) + "\n\n" + plain_line(2) + "\n";
  const std::string text = chain_run(chain_run(legacy, 3), 4);
  EXPECT_NE(text.find(sha(legacy)), std::string::npos);
  auto scan = scan_text(text, false, kPath);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->problems.empty());
  EXPECT_EQ(scan->runs.size(), 4u);
  EXPECT_EQ(scan->trial_keys.size(), 4u);
  EXPECT_EQ(scan->torn_lines, 0u);
  EXPECT_FALSE(scan->runs[0].seq);
  EXPECT_EQ(scan->runs[3].seq, 2u);
}

TEST(JournalScan, ProblemsOfLinesInTheChain) {
  const std::string base = chain_run("", 1);
  // A second line linked to the first but claiming seq 1 again; the line
  // after it is expected to carry seq 2.
  std::string second = chain_run(base, 2).substr(base.size());
  second.replace(second.find("\"seq\":2"), 7, "\"seq\":1");
  const std::string repeated = chain_run(base + second, 3);
  {
    auto scan = scan_text(repeated, false, kPath);
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->problems.size(), 1u);
    EXPECT_EQ(scan->problems[0].kind, ProblemKind::SeqGap);
    EXPECT_EQ(scan->problems[0].detail, "line 2 has seq 1, expected 2");
  }
  const std::string first = base.substr(0, base.size() - 1);
  const std::string torn_text = base + "{\"run_id\":" + "\n";
  const std::string with_plain = chain_run(base + plain_line(9) + "\n", 2);
  auto scan = scan_text(with_plain, false, kPath);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->problems.size(), 1u);
  EXPECT_EQ(scan->problems[0].kind, ProblemKind::ForeignLine);
  EXPECT_EQ(scan->problems[0].detail, "line 2 is a run with no chain fields after the chain started");
  EXPECT_EQ(scan->runs.size(), 3u);

  auto torn = scan_text(torn_text, false, kPath);
  EXPECT_EQ(torn->torn_lines, 1u);
  EXPECT_TRUE(torn->problems.empty());
  EXPECT_FALSE(scan_text(first, false, kPath)->ends_with_newline);

  // A record whose trial key is not its run's.
  std::string wrong = base;
  const auto at = wrong.find("\"trial\":\"sha256:") + 16;
  wrong[at] = wrong[at] == '0' ? '1' : '0';
  auto bad = scan_text(wrong, false, kPath);
  ASSERT_EQ(bad->problems.size(), 1u);
  EXPECT_EQ(bad->problems[0].detail, "line 1: the trial key does not match the run");
}

TEST(JournalScan, InvalidUtf8IsAProblemOrAnError) {
  const std::string text = chain_run("", 1) + "\xff\n";
  auto lenient = scan_text(text, false, kPath);
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->problems.size(), 1u);
  EXPECT_EQ(lenient->problems[0].kind, ProblemKind::BadRecord);
  EXPECT_FALSE(lenient->problems[0].line);
  auto strict = scan_text(text, true, kPath);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().text().starts_with("journal.jsonl is not valid UTF-8: "));
}

TEST(JournalScan, AWeightyVerdictIsNotDisplacedByALighterOne) {
  StoredVerdict failing;
  failing.run_id = testing::journal_entry(1).run_id;
  failing.failed = {"Walk-forward"};
  failing.checks = 5;
  failing.trials = 1;
  StoredVerdict clean = failing;
  clean.failed.clear();
  const std::string text = chain_verdict(chain_verdict(chain_run("", 1), failing), clean);
  auto scan = scan_text(text, false, kPath);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->problems.empty());
  EXPECT_EQ(scan->verdict_logs.at(failing.run_id).lines, 2u);
  EXPECT_EQ(scan->shown_lines().at(failing.run_id), 0u);
  const RunVerdict shown = scan->verdict_of(failing.run_id);
  EXPECT_EQ(shown.failed, failing.failed);
  EXPECT_EQ(shown.times_validated, 2u);
  EXPECT_EQ(scan->verdict_hashes().size(), 2u);
  EXPECT_EQ(scan->latest_verdict->run_id, failing.run_id);
  EXPECT_TRUE(scan->latest_verdict->weighty);

  const RunVerdict none = scan->verdict_of("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(none.label, "Not validated");
  EXPECT_EQ(none.times_validated, 0u);
}

TEST(JournalScan, RunsOfAnUnanchoredJournalWithAnAnchorFolderAreImported) {
  auto scan = scan_text(chain_run("", 1), false, kPath);
  scan->has_anchor_dir = true;
  EXPECT_TRUE(scan->view(scan->runs[0]).imported);
  EXPECT_EQ(scan->verdict_of(scan->runs[0].entry.run_id).note, std::string(kImportedNote));
  scan->has_anchor_dir = false;
  EXPECT_FALSE(scan->view(scan->runs[0]).imported);
}

// What an append reads of a scan is the same at chain depth as at views depth.
void expect_same_chain(const Scan& views, const Scan& chain) {
  EXPECT_TRUE(chain.runs.empty());
  EXPECT_EQ(chain.run_count, views.runs.size());
  EXPECT_EQ(views.run_count, views.runs.size());
  EXPECT_EQ(chain.problems, views.problems);
  EXPECT_EQ(chain.torn_lines, views.torn_lines);
  EXPECT_EQ(chain.ends_with_newline, views.ends_with_newline);
  EXPECT_EQ(chain.genesis(), views.genesis());
  EXPECT_EQ(chain.counted_trials(), views.counted_trials());
  ASSERT_EQ(chain.records.size(), views.records.size());
  for (std::size_t i = 0; i < views.records.size(); ++i) {
    EXPECT_EQ(chain.records[i].seq, views.records[i].seq) << i;
    EXPECT_EQ(chain.records[i].hash, views.records[i].hash) << i;
  }
  ASSERT_EQ(chain.trial_keys.size(), views.trial_keys.size());
  for (const auto& [key, slot] : views.trial_keys) {
    auto found = chain.trial_keys.find(key);
    ASSERT_NE(found, chain.trial_keys.end());
    EXPECT_EQ(found->second.trial_no, slot.trial_no);
    EXPECT_EQ(found->second.first_run, slot.first_run);
  }
}

// Legacy lines before the chain, a repeated trial, a verdict, a seq gap, a
// run without chain fields inside the chain, a torn line and no final newline.
std::string journal_of_every_kind() {
  std::string text = plain_line(1) + "\n\n" + plain_line(2) + "\n";
  for (int n : {3, 4, 3, 5}) text = chain_run(text, n);
  StoredVerdict v;
  v.run_id = testing::journal_entry(4).run_id;
  v.checks = 3;
  v.trials = 4;
  text = chain_verdict(text, v);
  std::string gap = chain_run(text, 6).substr(text.size());
  gap.replace(gap.find("\"seq\":6"), 7, "\"seq\":9");
  text = chain_run(text + gap + plain_line(7) + "\n{\"run_id\":\n", 8);
  text.pop_back();
  return text;
}

TEST(JournalScan, AChainScanKeepsWhatAnAppendNeeds) {
  // The same with invalid UTF-8 in it.
  const std::string text = journal_of_every_kind();
  for (const std::string& journal : {text, text.substr(0, 40) + "\xff" + text.substr(40)}) {
    auto views = scan_text(journal, false, kPath);
    auto chain = scan_text(journal, false, kPath, ScanDepth::chain);
    ASSERT_TRUE(views && chain);
    EXPECT_EQ(views->runs.size(), 9u);
    EXPECT_FALSE(views->problems.empty());
    expect_same_chain(*views, *chain);
  }
}

TEST(JournalScan, PiecesOfWholeLinesScanAsTheWholeText) {
  const std::string text = journal_of_every_kind() + "\r\n" + plain_line(9) + "\r";
  // Pieces of one line each, then of every few lines: each ends after a line
  // feed, the last with what the text ends with.
  for (std::size_t lines_per_piece : {1, 2, 5}) {
    PieceScan pieces(ScanDepth::chain);
    std::size_t start = 0, at = 0, count = 0;
    while ((at = text.find('\n', at)) != std::string::npos) {
      ++at;
      if (++count % lines_per_piece != 0) continue;
      ASSERT_EQ(pieces.add(std::string_view(text).substr(start, at - start)), true);
      start = at;
    }
    ASSERT_EQ(pieces.add(std::string_view(text).substr(start)), true);
    const Scan scan = std::move(pieces).finish(false);
    EXPECT_FALSE(scan.ends_with_newline);
    expect_same_chain(*scan_text(text, false, kPath), scan);
  }
  // Invalid UTF-8 in a later piece is refused: only the whole text words it.
  PieceScan pieces(ScanDepth::chain);
  EXPECT_EQ(pieces.add(plain_line(1) + "\n"), true);
  EXPECT_EQ(pieces.add(plain_line(2) + "\xc3\n"), false);
}

TEST(JournalScan, AJournalFileScansInPiecesOrAsked) {
  testing::TempDir dir;
  const std::string text = journal_of_every_kind();
  const auto file = dir.write("journal.jsonl", text);
  auto pieces = scan_file_in_pieces(file, kJournalCap, ScanDepth::chain);
  ASSERT_TRUE(pieces && *pieces);
  expect_same_chain(*scan_text(text, false, kPath), **pieces);
  EXPECT_FALSE((*pieces)->ends_with_newline);
  // Read whole instead: past the cap, or not valid UTF-8.
  auto capped = scan_file_in_pieces(file, text.size() - 1, ScanDepth::chain);
  ASSERT_TRUE(capped);
  EXPECT_FALSE(*capped);
  dir.write("journal.jsonl", text + "\n\xff\n");
  auto invalid = scan_file_in_pieces(file, kJournalCap, ScanDepth::chain);
  ASSERT_TRUE(invalid);
  EXPECT_FALSE(*invalid);
  // A missing journal is an empty one.
  auto missing = scan_file_in_pieces(dir / "none.jsonl", kJournalCap, ScanDepth::chain);
  ASSERT_TRUE(missing && *missing);
  EXPECT_TRUE((*missing)->records.empty() && (*missing)->ends_with_newline && (*missing)->run_count == 0);
}

TEST(JournalScan, AFileOfManyPiecesScansAsTheWholeText) {
  // Repeated trials, a verdict, a line longer than a piece inside the chain,
  // a line ending in a carriage return and a torn end, read in pieces far
  // smaller than the file, each read while the one before is followed.
  std::string text = plain_line(0) + "\n";
  std::vector<int> repeating, fresh;
  for (int n = 1; n <= 240; ++n) repeating.push_back(n % 97);
  for (int n = 241; n <= 300; ++n) fresh.push_back(n);
  text = chain_runs(text, repeating);
  StoredVerdict v;
  v.run_id = testing::journal_entry(5).run_id;
  v.checks = 2;
  text = chain_verdict(text, v);
  JournalEntry wide = testing::journal_entry(300);
  wide.file = std::string(9000, 'f');
  text += pyjson::dumps_with(PyJson::object(wide.to_items()), ",", ":") + "\r\n";
  text = chain_runs(text, fresh);
  text += "{\"run_id\":";
  testing::TempDir dir;
  const auto file = dir.write("journal.jsonl", text);
  auto whole = scan_text(text, false, kPath);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->runs.size(), 302u);
  ASSERT_GT(text.size(), std::size_t{1} << 17);
  ASSERT_EQ(whole->problems.size(), 1u);
  EXPECT_EQ(whole->torn_lines, 1u);
  // The last size is larger than the file, which is then read in pieces of its own size.
  for (std::size_t piece_bytes : {std::size_t{1}, std::size_t{700}, std::size_t{4096}, std::size_t{1} << 16, kPieceBytes}) {
    auto chain = scan_file_in_pieces(file, kJournalCap, ScanDepth::chain, piece_bytes);
    ASSERT_TRUE(chain && *chain) << piece_bytes;
    expect_same_chain(*whole, **chain);
    auto views = scan_file_in_pieces(file, kJournalCap, ScanDepth::views, piece_bytes);
    ASSERT_TRUE(views && *views) << piece_bytes;
    expect_same_chain(**views, **chain);
    ASSERT_EQ((*views)->runs.size(), whole->runs.size());
    for (std::size_t i = 0; i < whole->runs.size(); ++i) {
      const ScannedRun &a = (*views)->runs[i], &b = whole->runs[i];
      EXPECT_EQ(a.entry.run_id, b.entry.run_id) << i;
      EXPECT_EQ(a.entry.file, b.entry.file) << i;
      EXPECT_EQ(a.seq, b.seq) << i;
      EXPECT_EQ(a.run_no, b.run_no) << i;
      EXPECT_EQ(a.trial_no, b.trial_no) << i;
      EXPECT_EQ(a.duplicate_of, b.duplicate_of) << i;
    }
    EXPECT_EQ((*views)->verdicts.size(), 1u);
  }
  EXPECT_EQ(whole->trial_keys.size(), 97u + 60u);
}

TEST(JournalScan, TablesAreSizedByTheRecordsOfTheFirstPiece) {
  // A first piece of blank lines foretells no records: the scan's tables
  // grow with the 100 runs after it instead of being sized (and mapped in)
  // for as many lines again as the blank ones.
  std::vector<int> ns(100);
  std::iota(ns.begin(), ns.end(), 1);
  const std::string text = chain_runs(std::string(20000, '\n'), ns);
  testing::TempDir dir;
  const auto file = dir.write("journal.jsonl", text);
  auto scan = scan_file_in_pieces(file, kJournalCap, ScanDepth::views, std::size_t{64} << 10);
  ASSERT_TRUE(scan && *scan);
  ASSERT_EQ((*scan)->runs.size(), 100u);
  EXPECT_TRUE((*scan)->problems.empty());
  EXPECT_LT((*scan)->runs.capacity(), 400u);
  EXPECT_LT((*scan)->records.capacity(), 400u);
}

TEST(JournalScan, IntegrityMessageCountsTrialsTheAnchorRemembers) {
  std::string text;
  for (int n = 0; n < 10; ++n) text = chain_run(text, n);
  auto scan = scan_text(text, false, kPath);
  scan->anchor = Anchor{};
  scan->anchor->trials = 12;
  scan->problems.push_back({ProblemKind::Unanchored, std::nullopt, "x"});
  EXPECT_EQ(scan->integrity().message, "Journal edited outside Quorvel: 2 trials missing");
  scan->ident.copy = true;
  scan->anchor->trials = 11;
  EXPECT_EQ(scan->integrity().message, "Journal edited outside Quorvel: 1 trial missing");
}

}  // namespace
}  // namespace qv::chain
