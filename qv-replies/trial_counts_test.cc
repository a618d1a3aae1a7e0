/*
 * Checks the trial counts of three replies from both sides: what the records write, and what
 * from_json makes of good and bad texts. The good cases also check the totals BacktestRun works
 * out from its runs. The bad ones break one member at a time, by a misspelt name or a wrong type,
 * and compare the full error text, so that the message must name both the member and whether the
 * reply or a run holds it.
 */
#include "qv-replies/trial_counts.h"

#include <gtest/gtest.h>

#include <tuple>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::replies {
namespace {

// Fails the test on a text that does not parse and goes on with null, so that the empty result is
// not dereferenced.
json::Value parsed(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(BacktestRunReply, ReadsTheCountsOfTheReplyAndItsRecordedRuns) {
  // In the second case counted is the largest of 3, 4 and 2, added is 1 + 0, and the last run
  // number is 2. In the fourth the null count and the failed set leave nothing to count, so all
  // three are 0. The last has a count but no runs, which must not reach for a last entry.
  struct Case {
    std::string_view reply;
    std::uint64_t counted, added, last_run_no;
  } cases[] = {
      {R"({"run_id":"a","run_no":3,"trial_no":1,"this_call_added":1,"trials_counted":7})", 7, 1, 3},
      {R"({"trials_counted":3,"runs":[{"run_id":"a","run_no":1,"trial_no":1,"this_call_added":1,"trials_counted":4},)"
       R"({"run_id":"b","run_no":2,"trial_no":1,"this_call_added":0,"trials_counted":2}]})",
       4, 1, 2},
      // A set that failed before it was recorded carries no counts; the last
      // set's run number is then 0.
      {R"({"trials_counted":2,"runs":[{"run_id":"a","run_no":5,"trial_no":1,"this_call_added":1,"trials_counted":2},)"
       R"({"error":{"kind":"user_exception"}}]})",
       2, 1, 0},
      {R"({"trials_counted":null,"runs":[{"error":{"kind":"user_exception"}}]})", 0, 0, 0},
      {R"({"trials_counted":18446744073709551615,"runs":[]})", 18446744073709551615ull, 0, 0},
  };
  for (const auto& c : cases) {
    auto read = BacktestRun::from_json(parsed(c.reply));
    // The checks below dereference the result, so the test cannot go on without one.
    ASSERT_TRUE(read.has_value()) << c.reply << ": " << read.error();
    EXPECT_EQ(read->counted(), c.counted) << c.reply;
    EXPECT_EQ(read->added(), c.added) << c.reply;
    EXPECT_EQ(read->last_run_no(), c.last_run_no) << c.reply;
  }
}

TEST(BacktestRunReply, AnUnreadableMemberIsAnErrorNeverZero) {
  // The reply's own count is read before any run: in the first case, where the reply is also its
  // one run, the error names the reply. The second case has both a "run_id" and "runs"; the array
  // wins, or the error would be the outer object's missing run_no. Further down, true and 1.0 show
  // that neither a boolean nor a number with a fraction part passes for a count.
  struct Case {
    std::string_view reply;
    std::string_view error;
  } cases[] = {
      {R"({"run_id":"a","run_no":1,"trial_no":1,"this_call_added":1,"trials_countd":7})",
       "the reply's trials_counted is missing"},
      {R"({"trials_counted":7,"run_id":"a","runs":[{"run_id":"b","run_no":1,"trial_no":1,"this_call_added":1,"trials_countd":7}]})",
       "a recorded run's trials_counted is missing"},
      {R"({"trials_counted":2.0,"run_id":"a"})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":-1,"runs":[]})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":"3","runs":[]})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":1,"runs":[{"run_id":"b","run_no":1,"trial_no":1,"this_call_added":1,"trials_counted":null}]})",
       "a recorded run's trials_counted is not a count"},
      {R"({"trials_counted":1,"runs":[{"run_id":"b","run_no":1,"trial_no":1,"this_call_addd":1,"trials_counted":1}]})",
       "a recorded run's this_call_added is missing"},
      {R"({"trials_counted":1,"runs":[{"run_id":"b","run_no":1,"trial_no":1,"this_call_added":true,"trials_counted":1}]})",
       "a recorded run's this_call_added is not a count"},
      {R"({"trials_counted":1,"runs":[{"run_id":"b","run_no":1.0,"trial_no":1,"this_call_added":1,"trials_counted":1}]})",
       "a recorded run's run_no is not a count"},
      {R"({"trials_counted":1,"run_id":"b","this_call_added":1})", "a recorded run's run_no is missing"},
      {R"({"trials_counted":1,"run_id":"b","run_no":1,"this_call_added":1})", "a recorded run's trial_no is missing"},
      {R"({"trials_counted":1,"run_id":"b","run_no":1,"trial_no":"1","this_call_added":1})",
       "a recorded run's trial_no is not a count"},
      {R"([1])", "the reply is not an object"},
  };
  for (const auto& c : cases) {
    auto read = BacktestRun::from_json(parsed(c.reply));
    // The error is read next, which is undefined on a successful result.
    ASSERT_FALSE(read.has_value()) << c.reply;
    EXPECT_EQ(read.error(), c.error) << c.reply;
  }
}

TEST(BacktestRunReply, WhatTheEngineWritesReadsBack) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; read through a
  // double it would come back as ...992. The other two are the ends of the 64-bit range.
  for (std::uint64_t n : {0ull, 9007199254740993ull, 18446744073709551615ull}) {
    // n stands in both run_no and trials_counted, so that each is tried at the large values.
    const RecordedRun run{n, 2, 1, n};
    // There is no "runs" here, so from_json reads the object itself as its one run.
    const json::Value record = json::Object{{"run_id", "a"},
                                            run.run_no_member(),
                                            run.trial_no_member(),
                                            run.this_call_added_member(),
                                            run.trials_counted_member()};
    const std::string text = std::to_string(n);
    // The text is checked as well as the round trip, since a name changed in the shared constant
    // would still read back.
    EXPECT_EQ(json::write(record), R"({"run_id":"a","run_no":)" + text + R"(,"trial_no":2,"this_call_added":1,)" +
                                       R"("trials_counted":)" + text + "}");
    auto read = BacktestRun::from_json(parsed(json::write(record)));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->counted(), n);
    EXPECT_EQ(read->last_run_no(), n);
    EXPECT_EQ(read->added(), 1u);
  }
}

TEST(ValidateReportReply, TheCountReadsBackAndAnUnreadableOneIsAnError) {
  // to_json gives a single member, so it is wrapped in an object before it can be written.
  EXPECT_EQ(json::write(json::Object{ValidateReport{5}.to_json()}), R"({"trials_counted":5})");
  // Zero is a valid count and must read back as 0, apart from the errors below.
  for (std::uint64_t n : {0ull, 18446744073709551615ull}) {
    auto read = ValidateReport::from_json(parsed(json::write(json::Object{ValidateReport{n}.to_json()})));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->trials_counted, n);
  }
  // A null count is refused here, while BacktestRun accepts one for the reply's own count.
  struct Case {
    std::string_view reply;
    std::string_view error;
  } cases[] = {
      {R"({"verdict":{},"trials_countd":7})", "the reply's trials_counted is missing"},
      {R"({"trials_counted":7.0})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":null})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":-3})", "the reply's trials_counted is not a count"},
      {R"("report")", "the reply is not an object"},
  };
  for (const auto& c : cases) {
    auto read = ValidateReport::from_json(parsed(c.reply));
    ASSERT_FALSE(read.has_value()) << c.reply;
    EXPECT_EQ(read.error(), c.error) << c.reply;
  }
}

TEST(JournalSummaryReply, WhatTheEngineWritesReadsBackAndAnUnreadableCountIsAnError) {
  // The four values all differ, so two members swapped in writing or reading would show.
  const JournalSummary written{5, 18446744073709551615ull, 0, 2};
  // "trials_in_journal" and "latest_run" are not fields of the record. They stand between its
  // members to show that the writer chooses each one's place and that the reader finds its own by
  // name.
  const json::Value reply =
      json::Object{written.runs_member(),           written.trials_counted_member(), {"trials_in_journal", 4},
                   written.trials_missing_member(), {"latest_run", json::Value()},   written.imported_runs_member()};
  EXPECT_EQ(json::write(reply), R"({"runs":5,"trials_counted":18446744073709551615,"trials_in_journal":4,)"
                                R"("trials_missing":0,"latest_run":null,"imported_runs":2})");
  auto read = JournalSummary::from_json(parsed(json::write(reply)));
  ASSERT_TRUE(read.has_value()) << read.error();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::tuple{read->runs, read->trials_counted, read->trials_missing, read->imported_runs}),
            (std::tuple{5u, 18446744073709551615ull, 0u, 2u}));

  // Each of the four counts is broken in at least one case, with the other three readable, so the
  // error can only come from that one.
  struct Case {
    std::string_view reply;
    std::string_view error;
  } cases[] = {
      {R"({"runs":5.0,"trials_counted":3,"trials_missing":0,"imported_runs":0})", "the reply's runs is not a count"},
      {R"({"runs":2,"trials_countd":3,"trials_missing":0,"imported_runs":0})", "the reply's trials_counted is missing"},
      {R"({"runs":2,"trials_counted":3,"trials_missing":-1,"imported_runs":0})",
       "the reply's trials_missing is not a count"},
      {R"({"runs":2,"trials_counted":3,"trials_missing":0,"imported_runs":"2"})",
       "the reply's imported_runs is not a count"},
      {R"({"runs":2,"trials_counted":null,"trials_missing":0,"imported_runs":0})",
       "the reply's trials_counted is not a count"},
      {R"({"trials_counted":3,"trials_missing":0,"imported_runs":0})", "the reply's runs is missing"},
      {R"([])", "the reply is not an object"},
  };
  for (const auto& c : cases) {
    auto unread = JournalSummary::from_json(parsed(c.reply));
    ASSERT_FALSE(unread.has_value()) << c.reply;
    EXPECT_EQ(unread.error(), c.error) << c.reply;
  }
}

}  // namespace
}  // namespace qv::replies
