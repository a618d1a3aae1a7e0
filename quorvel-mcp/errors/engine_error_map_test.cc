/*
 * Checks how an engine failure turns into the ToolError that an agent reads. Each test builds an
 * EngineError, from wire JSON or by hand, passes it with a method name to engine_error, and checks
 * the fields of the result or its written JSON. The method name matters as much as the kind, since
 * the same error can get other words under another method. The tests share no state and can run in
 * any order. The last one also reads source folders by relative path, so it depends on the working
 * directory.
 */
#include "quorvel-mcp/errors/engine_error_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::mcp::server {
namespace {

// The text must be valid JSON, because the parse result is dereferenced with no check.
child::EngineError wire(std::string_view text) { return child::EngineError::from_wire(*json::read(text)); }

// Returns a copy, so a pointer that find gives on it lives only to the end of the full expression
// unless the caller keeps the Value, as the tests with several checks on one error do.
json::Value error_of(const ToolError& e) { return *e.to_json().find("error"); }

TEST(EngineErrorMapping, BusyCopiesNumbersOnly) {
  const auto e = engine_error("backtest.run", wire(R"({"code":-32014,"message":"busy","data":{"kind":"busy","limit":2}})"));
  // The whole object is compared as one string, so this also pins the sorted order of the keys and
  // shows that no other member gets in.
  EXPECT_EQ(json::write(error_of(e)),
            R"({"code":-32014,"fix":"Wait for a run to finish, then try again.","kind":"busy","limit":2,)"
            R"("message":"Quorvel is already running as many runs as it allows.","untrusted_text":"busy"})");
  // Each member is judged by its own type: limit is the string "2" and is dropped, while the
  // number 5 beside it is kept.
  const auto text_limit = engine_error("x", wire(R"({"code":1,"data":{"kind":"busy","limit":"2","retry_hint":5}})"));
  EXPECT_EQ(error_of(text_limit).find("limit"), nullptr);
  EXPECT_EQ(*error_of(text_limit).find("retry_hint"), json::Value(5));
}

TEST(EngineErrorMapping, EngineStoppedDuringABacktestMayHaveBeenRecorded) {
  // One error serves both calls below, so any difference between the results comes from the method
  // name alone.
  const auto stopped = child::EngineError::local("engine_stopped", "gone");
  const auto backtest = error_of(engine_error("backtest.run", stopped));
  EXPECT_EQ(*backtest.find("may_have_been_recorded"), json::Value(true));
  EXPECT_EQ(backtest.find("fix")->as_string(),
            "Call lab_status before you run again: the trial may already be in the journal.");
  // A load leaves out the flag altogether instead of setting it to false, and its fix is a plain
  // retry.
  const auto load = error_of(engine_error("data.load", stopped));
  EXPECT_EQ(load.find("may_have_been_recorded"), nullptr);
  EXPECT_EQ(load.find("fix")->as_string(), "Run again.");
}

TEST(EngineErrorMapping, TrialCountUnverifiedNamesTheJournalWord) {
  struct Case {
    // Holds raw JSON with its own quotes, since it is spliced into the wire text; that is how the
    // last row can send the number 3 instead of a string.
    const char* journal;
    const char* message_start;
    // Whether the word is copied into the error's extra members. A word that is not kept must not
    // show in the message either, which then falls back to the general sentence.
    bool kept;
  };
  // The busy journal has a sentence of its own, and broken_chain is quoted inside the message. A
  // capital, a digit, a long run of letters and a number each lead to the general sentence, so odd
  // journal text never reaches the fixed words.
  const Case cases[] = {
      {R"("busy")", "Another run held the project journal", true},
      {R"("broken_chain")", "Quorvel could not read the project journal (broken_chain), so", true},
      {R"("Busy")", "Quorvel cannot check the trial count", false},
      {R"("busy1")", "Quorvel cannot check the trial count", false},
      {R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "Quorvel cannot check the trial count", false},
      {"3", "Quorvel cannot check the trial count", false},
  };
  for (const Case& c : cases) {
    const auto e = engine_error(
        "x", wire(std::string(R"({"code":1,"data":{"kind":"trial_count_unverified","journal":)") + c.journal + "}}"));
    EXPECT_TRUE(e.message.starts_with(c.message_start)) << c.journal << ": " << e.message;
    EXPECT_EQ(e.extra.contains("journal"), c.kept) << c.journal;
  }
}

TEST(EngineErrorMapping, SentinelBlockedAlwaysCarriesTheFixCodeHint) {
  // With neither a reason nor findings there is still a next step, and it points at a scan.
  const auto bare = engine_error("sentinel.scan", wire(R"({"code":1,"data":{"kind":"sentinel_blocked"}})"));
  EXPECT_EQ(bare.next->find("tool")->as_string(), "lab_scan");
  // The data is a null Value here, not an object, so the hint must not depend on any member being
  // there.
  const auto no_data = engine_error("x", child::EngineError{"sentinel_blocked", "m", json::Value(), 1});
  // Stops the test when next is empty, because the following line dereferences it.
  ASSERT_TRUE(no_data.next.has_value());
  EXPECT_EQ(no_data.next->find("step")->as_string(), "fix_code");
  // The count in the hint is the length of the array: three empty objects give "3 blocking". They
  // carry no rule or line, yet all three stay in the findings shown.
  const auto found = engine_error(
      "x", wire(R"({"code":1,"data":{"kind":"sentinel_blocked","reason":"findings","findings":[{},{},{}]}})"));
  EXPECT_TRUE(found.next->find("why")->as_string().starts_with("3 blocking Sentinel finding(s)"));
  EXPECT_EQ(found.next->find("tool")->as_string(), "lab_backtest");
  EXPECT_EQ(error_of(found).find("findings")->as_array().size(), 3u);
}

TEST(EngineErrorMapping, FindingsAreShownThroughTheFindingsView) {
  const auto e = engine_error(
      "backtest.run",
      wire(R"({"code":-32030,"message":"m","data":{"kind":"sentinel_blocked","reason":"findings","findings":[)"
           R"({"rule":"QN001","severity":"error","line":4,"col":2,"message":"shift(-1)\n"}]}})"));
  EXPECT_EQ(json::write(*error_of(e).find("findings")),
            R"([{"col":2,"lesson":"https://pelvane.com/glossary/look-ahead-bias","line":4,"rule":"QN001",)"
            R"("severity":"blocking","untrusted_text":"shift(-1)\\u{000a}"}])");
  EXPECT_EQ(error_of(e).find("message")->as_string(), "Sentinel blocks this run.");
  // Findings are shown for a kind other than sentinel_blocked too, and a next step comes with
  // them.
  const auto other = engine_error("x", wire(R"({"code":1,"data":{"kind":"engine_error","findings":[{}],"reason":"x"}})"));
  EXPECT_EQ(error_of(other).find("findings")->as_array().size(), 1u);
  EXPECT_EQ(other.next->find("tool")->as_string(), "lab_scan");
  // Findings that are not an array count as none, so both the member and the next step are absent.
  const auto none = engine_error("x", wire(R"({"code":1,"data":{"kind":"engine_error","findings":"x"}})"));
  EXPECT_EQ(error_of(none).find("findings"), nullptr);
  EXPECT_FALSE(none.next);
}

TEST(EngineErrorMapping, AMissingFileOrRunSaysWhichArgumentNamedIt) {
  // This error and the one below share code and kind. They differ in that this one has a path in
  // its data and the other has none, besides their messages.
  const auto file = wire(R"({"code":-32602,"message":"file not found: x","data":{"kind":"not_found","path":"x"}})");
  const auto run = wire(R"({"code":-32602,"message":"no run with id r in the journal","data":{"kind":"not_found"}})");
  struct Case {
    std::string_view method;
    // A reference, so file and run must outlive the table.
    const child::EngineError& error;
    std::string_view message;
    // Only the start is compared, so the rest of a fix can change without touching this table.
    std::string_view fix_start;
  } cases[] = {
      {"data.load", file, "No file of the project has the path that data_path names.",
       "Pass as data_path the path of a CSV or Parquet data file in the project"},
      {"idea.register", file, "No file of the project has the path that data_path names.", "Pass as data_path"},
      {"sentinel.scan", file, "No file of the project has the path that file names.",
       "Pass as file the path of a strategy .py file in the project"},
      {"backtest.run", file, "No file of the project has the path the call names.", "Pass the path of a file"},
      {"validate.report", run, "The project's journal holds no run of that id.", "Use a run id from lab_backtest"},
      {"journal.list", run, "A file cannot be read.", "Use a path inside the project"},
  };
  // The argument named depends on the method: data_path for data.load and idea.register, file for
  // sentinel.scan, and none for backtest.run. The last row pairs the error that has no path with a
  // method other than validate.report and gets the general words about a file.
  for (const Case& c : cases) {
    const auto e = engine_error(c.method, c.error);
    EXPECT_EQ(e.kind, "not_found");
    EXPECT_EQ(e.message, c.message) << c.method;
    EXPECT_TRUE(e.fix.starts_with(c.fix_start)) << c.method << ": " << e.fix;
  }
}

TEST(EngineErrorMapping, ATimeOutAndAGradeThatCannotBeMadeHaveWordsOfTheirOwn) {
  // Neither wire error in this test has a message, so the words checked must come from the kind
  // and the method.
  const auto timeout = engine_error("backtest.run", wire(R"({"code":-32012,"data":{"kind":"timeout"}})"));
  EXPECT_EQ(timeout.message, "The run took longer than its time limit, so Quorvel stopped it.");
  EXPECT_TRUE(timeout.fix.find("600 seconds") != std::string::npos) << timeout.fix;
  const auto grade = engine_error("validate.report", wire(R"({"code":-32033,"data":{"kind":"validate_error"}})"));
  EXPECT_EQ(grade.message, "Quorvel could not grade this run.");
  EXPECT_TRUE(grade.fix.starts_with("Read untrusted_text for the reason.")) << grade.fix;
}

// A backtest the engine could not finish says why where the engine's own
// words tell it; any other reason keeps the generic words, its text quoted.
TEST(EngineErrorMapping, AFailedBacktestSaysWhyWhereTheEngineKnows) {
  // Most rows begin with "backtest failed: " and the last one does not: the same ZeroDivisionError
  // text is told as a strategy error with that prefix and gets the generic words without it. The
  // second row holds both a date range and NaT and must be told as a missing time, while the
  // date32 row is told as a date out of range. Too many cells and too many bytes share one
  // message.
  const struct {
    const char* text;
    // Looked for anywhere in the message, so the words around the fragment are not pinned.
    const char* message_has;
    const char* fix_has;
  } cases[] = {
      {"backtest failed: the weights have no time column and 9 rows, but the prices have 10 rows",
       "not one row per bar of the data", "exactly one row per bar of df"},
      {"backtest failed: date out of supported range (1677-09-21 to 2262-04-11): "
       "-9223372036854775808 ns is NaT",
       "missing (NaT)", "drop rows without one"},
      {"backtest failed: the weights time column has an empty value", "missing (NaT)", "drop rows without one"},
      {"backtest failed: the weights table has no weight columns", "no column of weights",
       "one column of numbers per symbol"},
      {"backtest failed: the time budget ran out before any run", "before any parameter set finished",
       "share at most 1800 seconds"},
      {"backtest failed: time column: date32[day] value 106751992 is out of bounds for timestamp[ns]",
       "outside 1677 to 2262", "drop rows without one"},
      {"backtest failed: Unknown time zone 'Mars/Olympus'", "a time zone Quorvel does not know",
       "IANA zone such as America/New_York"},
      {"backtest failed: signal: not numeric", "does not hold numbers", "untrusted_text names the column"},
      {"backtest failed: the weights table has 60000000 rows x 1 columns; the limit is 50000000 cells",
       "at most 50,000,000 cells", "one row per bar"},
      {"backtest failed: the weights file has 999999999999 bytes; the limit is 514217728 bytes",
       "at most 50,000,000 cells", "one row per bar"},
      {"backtest failed: bad weights file: Not an Arrow file", "could not be read back as a table",
       "Return a plain DataFrame or Series"},
      // A held set's run errors, in the words of the same error on a plain file.
      {"backtest failed: ZeroDivisionError in user code (strategy): division by zero", "The strategy raised an error.",
       "Fix the exception quoted in untrusted_text"},
      {"backtest failed: could not read data file: ArrowInvalid: bad", "failed on the data it was given",
       "Fix what untrusted_text quotes"},
      {"backtest failed: entry function returned unusable weights: got NoneType", "cannot read as weights",
       "never None or a list"},
      {"backtest failed: entry function \"strat\" not found in s.py", "no function of the entry's name",
       "Pass one of the functions"},
      {"backtest failed: Python worker died: killed by signal 9", "Python process died", "Look for code"},
      {"backtest failed: Python package sklearn is missing: No module named 'sklearn'", "a module the runtime does not",
       "Use numpy, pandas, pyarrow"},
      {"backtest failed: the strategy used more than 4 GiB of memory, the most one run may use, so Quorvel stopped it",
       "went over a limit of one run", "Read untrusted_text for the limit."},
      {"backtest failed: data.bin is not a .py file, so Quorvel did not load it. Move it out of this project.",
       "not a .py file", "Move the file untrusted_text names"},
      {"backtest failed: Your strategy tried to start a new Python process, so Quorvel did not start it.",
       "start a new Python process", "use threads"},
      {"backtest failed: something else", "The backtest could not finish.", "Read untrusted_text for the reason."},
      {"ZeroDivisionError in user code (strategy): division by zero", "The backtest could not finish.",
       "Read untrusted_text for the reason."},
  };
  for (const auto& c : cases) {
    // Only the kind and the text are passed in, so the choice between these messages has to come
    // from the text.
    const auto e = engine_error("backtest.run", child::EngineError::local("backtest_failed", c.text));
    EXPECT_EQ(e.kind, "backtest_failed");
    EXPECT_NE(e.message.find(c.message_has), std::string::npos) << e.message;
    EXPECT_NE(e.fix.find(c.fix_has), std::string::npos) << e.fix;
    // The text must come through whole, prefix included, even where the message already explains
    // it.
    EXPECT_EQ(e.untrusted_text, c.text);
  }
}

TEST(EngineErrorMapping, ALimitOfTheRunIsTheStrategysOwnAndItsTextSaysWhich) {
  // Here limit is a word, "threads", and the fixed message does not name it; the agent learns
  // which limit it was from untrusted_text, as the fix says.
  const auto over = engine_error(
      "backtest.run",
      wire(R"({"code":-32011,"message":"the strategy ran more than 256 threads, the most one run may have",)"
           R"("data":{"kind":"resource_limit","limit":"threads","value":256}})"));
  EXPECT_EQ(over.message, "The strategy went over a limit of one run, so Quorvel stopped it.");
  EXPECT_TRUE(over.fix.starts_with("Read untrusted_text for the limit.")) << over.fix;
  EXPECT_EQ(over.untrusted_text, "the strategy ran more than 256 threads, the most one run may have");
}

TEST(EngineErrorMapping, TheDataGatesFindingsSendTheAgentToTheData) {
  // The same findings member as in a Sentinel block, but this kind leads to the step fix_data
  // instead of fix_code, with the count again taken from the array, here 2.
  const auto e = engine_error(
      "backtest.run", wire(R"({"code":-32031,"data":{"kind":"data_quality","findings":[{"code":"a"},{"code":"b"}]}})"));
  EXPECT_EQ(e.next->find("step")->as_string(), "fix_data");
  EXPECT_TRUE(e.next->find("why")->as_string().starts_with("2 blocking data finding(s)"));
}

TEST(EngineErrorMapping, NotesOfSandboxOffGridAndBars) {
  // The wire errors in this test have neither code nor message, so the notes are filled from data
  // alone.
  const auto sandbox = engine_error("x", wire(R"({"data":{"kind":"user_exception","sandbox_hint":true}})"));
  EXPECT_TRUE(sandbox.notes.sandbox_hint);
  // Only a JSON true sets the hint; the string "true" leaves it off.
  const auto text_hint = engine_error("x", wire(R"({"data":{"kind":"user_exception","sandbox_hint":"true"}})"));
  EXPECT_FALSE(text_hint.notes.sandbox_hint);
  const auto grid = engine_error("x", wire(R"({"data":{"kind":"off_grid","off_grid_assets":["A"]}})"));
  EXPECT_EQ(json::write(*grid.notes.off_grid_assets), R"(["A"])");
  // The next key is still written when there is no next step, with null as its value.
  EXPECT_TRUE(grid.to_json().find("next")->is_null());
  const auto bars = engine_error("x", wire(R"({"data":{"kind":"block_too_coarse","step_bars":4,"hold_bars":2}})"));
  EXPECT_TRUE(bars.notes.bars_known);
  EXPECT_EQ(bars.notes.step_bars, 4u);
  // A zero bar count is treated as not known: 4 and 2 set bars_known, 4 and 0 do not.
  const auto zero = engine_error("x", wire(R"({"data":{"kind":"block_too_coarse","step_bars":4,"hold_bars":0}})"));
  EXPECT_FALSE(zero.notes.bars_known);
}

TEST(EngineErrorMapping, WhatTheStrategyAuthorMustMendIsSaid) {
  // The kind is the same as in the boxed case below; sandbox_hint alone decides whether the fix
  // speaks of the sandbox.
  const auto plain = engine_error("backtest.run", wire(R"({"message":"TypeError in user code (call): bad operand",)"
                                                       R"("data":{"kind":"user_exception","sandbox_hint":false}})"));
  EXPECT_EQ(plain.fix,
            "Fix the exception quoted in untrusted_text (its type, message and the traceback's last line in the "
            "strategy), then run again.");
  const auto boxed = engine_error("backtest.run", wire(R"({"data":{"kind":"user_exception","sandbox_hint":true}})"));
  EXPECT_NE(boxed.fix.find("sandbox"), std::string::npos);

  // The function names come from the strategy file, so they are joined to the quoted engine text
  // and kept out of the fixed message: ["a","b"] is added as "a, b".
  const auto missing = engine_error("backtest.run", wire(R"({"message":"entry function \"main\" not found in s.py",)"
                                                         R"("data":{"kind":"entry_not_found","available":["a","b"]}})"));
  EXPECT_EQ(missing.message, "The strategy file has no function of the entry's name.");
  EXPECT_EQ(*missing.untrusted_text, "entry function \"main\" not found in s.py; the file's functions: a, b");
  // An empty list is told in words of its own, so the agent can tell "no functions" from a list
  // that was not sent.
  const auto none = engine_error("backtest.run", wire(R"({"message":"m","data":{"kind":"entry_not_found",)"
                                                      R"("available":[]}})"));
  EXPECT_EQ(*none.untrusted_text, "m; the file defines no public function");
}

TEST(EngineErrorMapping, ARefusedLinkIsToldAsTheReadOrWriteItStopped) {
  // The engine's text speaks of writing even when the call was a read, so the message has to be
  // picked by the method and not by that text.
  const auto link = wire(R"({"code":-32602,"message":"big.csv: refusing to write through a symlink",)"
                         R"("data":{"kind":"symlink","path":"big.csv"}})");
  for (const char* method : {"data.load", "backtest.run", "idea.register"}) {
    const auto read = engine_error(method, link);
    EXPECT_EQ(read.message,
              "The file is a link, so Quorvel refused to read it: it reads project files only as they lie in the "
              "project, never through a link.")
        << method;
    EXPECT_EQ(read.fix, "Copy the file into the project folder in place of the link, then run again.") << method;
  }
  // The export is the one method here that writes, and the same error is told as a stopped write.
  // The engine's words still follow unchanged in untrusted_text.
  const auto write = engine_error("export.generate", link);
  EXPECT_EQ(write.message, "A file or folder on the way to the export is a link, so Quorvel did not write through it.");
  EXPECT_EQ(*write.untrusted_text, "big.csv: refusing to write through a symlink");
}

TEST(EngineErrorMapping, UnknownKindKeepsItAndTheEngineMessageIsCutAndEscaped) {
  // With its newline the message has 3001 characters and is cut to 2048, so the newline lies
  // beyond the cut. The kind and the code survive although the kind has no words of its own.
  const std::string long_message(3000, 'm');
  const auto e = engine_error("x", child::EngineError{"no_such_kind", long_message + "\n", json::Value(), -32000});
  EXPECT_EQ(e.kind, "no_such_kind");
  EXPECT_EQ(e.message, "The Quorvel engine refused the call.");
  EXPECT_EQ(e.untrusted_text->size(), 2048u);
  EXPECT_EQ(*error_of(e).find("code"), json::Value(-32000));
  // The three bytes are U+202E, which reverses the direction of displayed text, so it must come
  // out as visible characters. The literal is split before "b" because b is a hex digit and would
  // otherwise be read as part of the \xAE escape.
  const auto escaped = engine_error("x", child::EngineError{"io_error", "a\xE2\x80\xAE" "b", json::Value(), 1});
  EXPECT_EQ(*escaped.untrusted_text, "a\\u{202e}b");
  // An empty engine message still gives the member, as an empty string, and does not drop it.
  const auto empty = engine_error("x", child::EngineError{"io_error", "", json::Value(), 1});
  EXPECT_EQ(*error_of(empty).find("untrusted_text"), json::Value(""));
}

// Every error kind the engine's sources raise: the kinds written beside their
// code or in an engine error's data, the vault's refusals, the export's own
// refusal maker, and the link kind the file opener picks by its own switch.
// The tests run in quorvel-mcp's source folder, beside the engine's.
std::set<std::string> engine_kinds() {
  // In each pattern group 1 is the kind. The \s* also matches line breaks, so a kind that was
  // wrapped onto the next source line is still found.
  const std::regex beside_code(R"re(code::\w+,\s*"([a-z0-9_]+)")re");
  const std::regex in_data(R"re(\{"kind",\s*"([a-z0-9_]+)"\})re");
  const std::regex vault(R"re(\{kVault\w+,\s*"([a-z0-9_]+)")re");
  const std::regex exported(R"re(refused\(\s*"([a-z0-9_]+)")re");
  struct Folder {
    const char* path;
    // Points at the local patterns above, which therefore have to be declared before the table and
    // outlive it.
    std::vector<const std::regex*> raised;
  };
  // The export folder lies inside the first one and is walked twice, so its files are searched
  // with all three patterns. The set absorbs any kind found more than once.
  const Folder folders[] = {
      {"../quorvel-engine", {&beside_code, &in_data}},
      {"../quorvel-engine/export", {&exported}},
      {"../qv-py", {&beside_code}},
      {"../qv-journal", {&beside_code, &vault}},
  };
  // Put in by hand because the four patterns only find a kind that stands right after one of their
  // fixed openings.
  std::set<std::string> kinds = {"hard_link"};
  for (const Folder& folder : folders) {
    // Throws when the folder does not exist, so running from the wrong directory fails the test
    // and does not pass with a nearly empty set.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path)) {
      const std::string name = entry.path().filename().string();
      // Test sources are skipped because they can hold invented kinds, which would then need words
      // too.
      if (!entry.is_regular_file() || name.find("_test") != std::string::npos) continue;
      if (!name.ends_with(".cc") && !name.ends_with(".h")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string body = text.str();
      for (const std::regex* r : folder.raised) {
        // The iterator keeps references to body and the pattern, so the text has to sit in a named
        // string for the whole loop. The default-made end marks that no match is left.
        for (std::sregex_iterator it(body.begin(), body.end(), *r), end; it != end; ++it) kinds.insert((*it)[1]);
      }
    }
  }
  return kinds;
}

TEST(EngineErrorMapping, EveryKindTheEngineRaisesHasWordsOfItsOwn) {
  const std::set<std::string> kinds = engine_kinds();
  // Guards the scan itself: if a pattern stopped matching, the loop below would have fewer kinds
  // to check and could pass without noticing.
  for (const char* known : {"calm_asset", "bad_output", "crashed", "vault_unavailable", "too_many_exports"}) {
    EXPECT_TRUE(kinds.contains(known)) << known;
  }
  for (const std::string& kind : kinds) {
    const auto e = engine_error("backtest.run", child::EngineError{kind, "m", json::Object{{"kind", kind}}, -32000});
    // This message and the fix below are the fallback words for an unknown kind, as no_such_kind
    // shows above for the message. A kind newly raised in the scanned sources fails here until the
    // map has words for it.
    EXPECT_NE(e.message, "The Quorvel engine refused the call.") << kind;
    EXPECT_NE(e.fix, "Read untrusted_text for the engine's reason.") << kind;
  }
}

}  // namespace
}  // namespace qv::mcp::server
