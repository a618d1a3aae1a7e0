/*
 * Builds the next-step hints directly and reads back their JSON members, with no server, project
 * or engine behind them. Three small readers pull out the step, the reason and the lesson, so a
 * case can compare one member and leave the others free. Long texts are mostly pinned by a start,
 * an end or a fragment, and a few are compared whole. The cases for after_status and
 * after_validate also fix the order in which conditions are tried, because several inputs satisfy
 * more than one of them.
 */
#include "quorvel-mcp/hints/next_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv-json/writer.h"
#include "quorvel-mcp/hints/next_texts.h"
#include "quorvel-mcp/hints/next_verdict.h"

namespace qv::mcp::next {
namespace {

// The readers dereference find's result without a test, so they suit only hints that carry the
// member. lesson hands back the whole value and not a string, because a hint without a lesson
// holds null there.
std::string step(const json::Value& h) { return h.find("step")->as_string(); }
std::string why(const json::Value& h) { return h.find("why")->as_string(); }
json::Value lesson(const json::Value& h) { return *h.find("lesson"); }

// An absent tool or lesson is written as null and not left out, so both hints show the same four
// keys.
TEST(Hint, FourMembersInNameOrder) {
  EXPECT_EQ(json::write(hint("wait", std::nullopt, "w", std::nullopt)),
            R"({"lesson":null,"step":"wait","tool":null,"why":"w"})");
  EXPECT_EQ(json::write(check_data()),
            R"({"lesson":null,"step":"check_data","tool":"lab_check_data","why":"Check the data first: bad )"
            R"(timestamps or prices make every later number wrong."})");
}

TEST(TextPieces, ListsCountsAndSharpe) {
  const std::vector<std::string> none, one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
  EXPECT_EQ(and_list(none), "");
  EXPECT_EQ(and_list(one), "a");
  EXPECT_EQ(and_list(two), "a and b");
  EXPECT_EQ(and_list(three), "a, b and c");
  // An empty list gives an empty prefix, so a hint can put it in front of a sentence without a
  // test.
  EXPECT_EQ(failed_prefix(none), "");
  EXPECT_EQ(failed_prefix(one), "a fails. ");
  EXPECT_EQ(failed_prefix(three), "a, b and c fail. ");
  EXPECT_EQ(could_not_run(one), "The a check could not run on this run");
  EXPECT_EQ(could_not_run(two), "The a and b checks could not run on this run");
  EXPECT_EQ(counted_trials(1), "1 trial");
  EXPECT_EQ(counted_trials(0), "0 trials");
  EXPECT_EQ(counted_tries(1), "1 try");
  EXPECT_EQ(counted_tries(2), "2 tries");
  // At two decimals -0.001 would print as -0.00 and must lose its sign, while -0.5 keeps its own.
  EXPECT_EQ(sharpe_text(-0.001), "0.00");
  EXPECT_EQ(sharpe_text(1.234), "1.23");
  EXPECT_EQ(sharpe_text(-0.5), "-0.50");
  // The path comes back without the site's address, which the finished hints carry in front of it.
  EXPECT_EQ(check_lesson("Monte Carlo luck check"), "reference/bootstrap-under-dependence");
  EXPECT_EQ(check_lesson("Returns files"), std::nullopt);
  // The lookup is by exact display name: in lower case it finds nothing, although "Walk-forward"
  // has a lesson.
  EXPECT_EQ(check_lesson("walk-forward"), std::nullopt);
}

TEST(FixedHints, CountedTexts) {
  // Noun and verb both follow the count: 1 asset misses, but 0 and 2 assets miss.
  EXPECT_TRUE(why(off_grid(1)).starts_with("Cannot grade this file: 1 asset misses bar times"));
  EXPECT_TRUE(why(off_grid(0)).starts_with("Cannot grade this file: 0 assets miss bar times"));
  EXPECT_TRUE(why(off_grid(2)).starts_with("Cannot grade this file: 2 assets miss bar times"));
  EXPECT_EQ(why(fix_code_run("findings", 3, 0)),
            "3 blocking Sentinel finding(s): fix each line listed in this reply, then run lab_backtest again. It "
            "scans the code first.");
  // The sentence on suppressed errors comes last and needs a count above zero: the whole text
  // compared above was built with 0 and has none.
  EXPECT_TRUE(why(fix_code_run("findings", 0, 2)).ends_with(" 2 suppressed error(s) also block."));
  // A scan state of "not_checked" and no state at all both lead to lab_scan.
  EXPECT_EQ(*fix_code_run("not_checked", 1, 0).find("tool"), json::Value("lab_scan"));
  EXPECT_EQ(*fix_code_run(std::nullopt, 1, 0).find("tool"), json::Value("lab_scan"));
  EXPECT_EQ(why(after_register("abc", "2024-06-30")),
            "Explore on the discovery rows; pass idea abc so each try counts for this idea, and validate: true to get "
            "the verdict in the same reply. Do not read rows after 2024-06-30. When one run is your best, confirm it "
            "once with lab_confirm.");
  // Without an idea id or an end date, general words take their place, so the sentences still read
  // whole.
  EXPECT_NE(why(after_register(std::nullopt, std::nullopt)).find("pass this idea's id so"), std::string::npos);
  EXPECT_NE(why(after_register(std::nullopt, std::nullopt)).find("Do not read rows after the discovery end."),
            std::string::npos);
  EXPECT_NE(promising_unsealed("").find("7. Next step: paper-trade it. To test it fairly, run it"), std::string::npos);
  // The argument is placed before the closing sentence and brings its own leading space.
  EXPECT_TRUE(promising_unsealed(" X.").ends_with("as Quorvel gives them. X. Do not tune this idea on the confirm rows."));
}

TEST(ValidateAfterBacktest, ByParameterSets) {
  // The wording follows the last two arguments, which move together in these cases: 6 speaks of a
  // grid, 1 of a single run, 0 of a repeat. The second argument is the total that the text quotes:
  // 10, 1 and 3.
  EXPECT_EQ(why(validate_after_backtest(4, 10, 6, 6)),
            "Your grid added 6 trials (10 trials counted in all). Validate the best run: the deflated Sharpe must now "
            "clear a higher bar. Next time, pass validate: true to lab_backtest to get the verdict in the same reply.");
  EXPECT_EQ(lesson(validate_after_backtest(4, 10, 6, 6)),
            json::Value("https://pelvane.com/reference/multiple-testing-in-strategy-research"));
  EXPECT_TRUE(why(validate_after_backtest(4, 1, 1, 1)).starts_with("A backtest alone is not evidence. Run 4 is one of 1 "
                                                                     "trial counted;"));
  EXPECT_TRUE(why(validate_after_backtest(4, 3, 0, 0)).starts_with("Run 4 repeats an earlier trial, so it was not "
                                                                    "counted again (3 trials counted)."));
}

TEST(AfterStatus, FirstMatchWins) {
  // Runs, trials and a Robust label are all given, yet the closed project must win over them.
  EXPECT_EQ(step(after_status(false, 3, 3, "Robust")), "open_project");
  // No runs wins over 9 trials and a Robust label.
  EXPECT_EQ(step(after_status(true, 0, 9, "Robust")), "check_data");
  EXPECT_EQ(step(after_status(true, 2, 2, std::nullopt)), "validate");
  EXPECT_EQ(step(after_status(true, 2, 2, "Not validated")), "validate_again");
  EXPECT_EQ(step(after_status(true, 2, 2, "Not proven yet")), "more_data");
  EXPECT_EQ(step(after_status(true, 2, 2, "Not robust")), "stop");
  const auto robust = after_status(true, 3, 3, "Robust");
  EXPECT_EQ(step(robust), "report");
  EXPECT_TRUE(why(robust).starts_with("Robust with 3 trials counted."));
  // The verdict's hint counts trials, not runs: a grid of 40 sets in 2 runs of the journal is 40 trials.
  EXPECT_TRUE(why(after_status(true, 2, 40, "Robust")).starts_with("Robust with 40 trials counted."));
  // With 2 runs and 1 trial, the singular "1 try" shows that the count is taken from trials.
  EXPECT_TRUE(why(after_status(true, 2, 1, "Not proven yet")).starts_with("Not proven yet: after 1 try the edge"));
}

TEST(AfterValidate, Labels) {
  const std::vector<std::string> none, deflated{"Deflated Sharpe"};
  // An imported run is sent to be run again even when its label is Robust.
  EXPECT_EQ(step(after_validate("Robust", true, 3, none, none)), "rerun");
  // Deflated Sharpe is not one of the checks whose absence is explained, so it is dropped and the
  // general hint is given.
  EXPECT_EQ(step(after_validate("Not validated", false, 3, none, deflated)), "not_validated");
  EXPECT_TRUE(why(after_validate("Not robust", false, 3, deflated, none))
                  .starts_with("Deflated Sharpe fails. Do not tune more on this sample."));
  EXPECT_TRUE(why(after_validate("Not robust", false, 3, none, none)).starts_with("Do not tune more on this sample."));
  EXPECT_FALSE(why(after_validate("Robust", false, 3, none, std::vector<std::string>{"Walk-forward"}))
                   .contains("could not run"));

  // The input is out of order, repeats Walk-forward and holds one name that is not explained. The
  // hint names Walk-forward once and first, then Beats benchmark, and takes its lesson from
  // Walk-forward.
  const std::vector<std::string> unrun{"Beats benchmark", "Deflated Sharpe", "Walk-forward", "Walk-forward"};
  const auto h = after_validate("Not validated", false, 3, none, unrun);
  EXPECT_EQ(step(h), "checks_not_run");
  EXPECT_EQ(lesson(h), json::Value("https://pelvane.com/glossary/walk-forward-analysis"));
  EXPECT_TRUE(why(h).starts_with("Not validated: The Walk-forward and Beats benchmark checks could not run on this "
                                 "run, so Quorvel cannot say Robust. Validating again gives the same answer. "
                                 "Walk-forward needs 2 or more"));
  EXPECT_TRUE(why(after_validate("Not robust", false, 3, none, std::vector<std::string>{"Parameter stability"}))
                  .ends_with(" The Parameter stability check could not run on this run; that is not a failure, and "
                             "validating again does not change it."));
  // The label "x" matches no branch and is treated like Not validated, so the lesson comes from
  // the one check that did not run.
  EXPECT_EQ(lesson(after_validate("x", false, 3, none, std::vector<std::string>{"Purged CV (CPCV)"})),
            json::Value("https://pelvane.com/glossary/purged-cross-validation"));
}

TEST(NotProvenYet, ConfirmOrMoreData) {
  EXPECT_EQ(step(not_proven_yet(5, true)), "confirm");
  EXPECT_TRUE(why(not_proven_yet(5, true)).ends_with("on the confirm rows, or get a longer history."));
  // A default json::Value is null: without a confirm step the hint names no tool.
  EXPECT_EQ(*not_proven_yet(5, false).find("tool"), json::Value());
}

TEST(DefaultHints, ByKind) {
  EXPECT_EQ(step(*default_for("folder_not_allowed")), "open_project");
  EXPECT_EQ(step(*default_for("slice_spent")), "fresh_data");
  // A kind without a default gives an empty optional, so a caller must test it before
  // dereferencing. The off_grid hint has its own builder, which needs a count that the kind alone
  // does not carry.
  EXPECT_FALSE(default_for("off_grid"));
  EXPECT_FALSE(default_for("busy"));
  EXPECT_FALSE(default_for("No_project"));
}

}  // namespace
}  // namespace qv::mcp::next
