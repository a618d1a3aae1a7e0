#include "qv-replies/trial_counts.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::replies {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(BacktestRunReply, ReadsTheLargestCountOfTheReplyAndItsRecordedRuns) {
  struct Case {
    std::string_view reply;
    std::uint64_t counted;
  } cases[] = {
      {R"({"run_id":"a","trials_counted":7})", 7},
      {R"({"trials_counted":3,"runs":[{"run_id":"a","trials_counted":4},{"run_id":"b","trials_counted":2}]})", 4},
      {R"({"trials_counted":null,"runs":[{"error":{"kind":"user_exception"}}]})", 0},  // no set was recorded
      {R"({"trials_counted":18446744073709551615,"runs":[]})", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    auto read = BacktestRun::from_json(parsed(c.reply));
    ASSERT_TRUE(read.has_value()) << c.reply << ": " << read.error();
    EXPECT_EQ(read->counted(), c.counted) << c.reply;
  }
}

TEST(BacktestRunReply, AnUnreadableCountIsAnErrorNeverZero) {
  struct Case {
    std::string_view reply;
    std::string_view error;
  } cases[] = {
      {R"({"run_id":"a","trials_countd":7})", "the reply's trials_counted is missing"},
      {R"({"trials_counted":7,"run_id":"a","runs":[{"run_id":"b","trials_countd":7}]})",
       "a recorded run's trials_counted is missing"},
      {R"({"trials_counted":2.0,"run_id":"a"})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":-1,"runs":[]})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":"3","runs":[]})", "the reply's trials_counted is not a count"},
      {R"({"trials_counted":1,"runs":[{"run_id":"b","trials_counted":null}]})",
       "a recorded run's trials_counted is not a count"},
      {R"([1])", "the reply is not an object"},
  };
  for (const auto& c : cases) {
    auto read = BacktestRun::from_json(parsed(c.reply));
    ASSERT_FALSE(read.has_value()) << c.reply;
    EXPECT_EQ(read.error(), c.error) << c.reply;
  }
}

TEST(BacktestRunReply, WhatTheEngineWritesReadsBack) {
  for (std::uint64_t n : {0ull, 9007199254740993ull, 18446744073709551615ull}) {
    const json::Value record = json::Object{{"run_id", "a"}, RecordedRun{n}.to_json()};
    EXPECT_EQ(json::write(record), R"({"run_id":"a","trials_counted":)" + std::to_string(n) + "}");
    auto read = BacktestRun::from_json(parsed(json::write(record)));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->counted(), n);
  }
  EXPECT_EQ(json::write(json::Object{ValidateReport{5}.to_json()}), R"({"trials_counted":5})");
}

TEST(JournalSummaryReply, ACountItCannotReadIsNoneNeverZero) {
  const auto read = JournalSummary::from_json(
      parsed(R"({"runs":5.0,"trials_counted":3,"trials_missing":-1,"imported_runs":"2","latest_run":null})"));
  EXPECT_EQ(read.runs, std::nullopt);
  EXPECT_EQ(read.trials_counted, 3u);
  EXPECT_EQ(read.trials_missing, std::nullopt);
  EXPECT_EQ(read.imported_runs, std::nullopt);
  const auto renamed = JournalSummary::from_json(parsed(R"({"runs":2,"trials_countd":3})"));
  EXPECT_EQ(renamed.runs, 2u);
  EXPECT_EQ(renamed.trials_counted, std::nullopt);
  EXPECT_EQ(json::write(count_json(renamed.trials_counted)), "null");
  EXPECT_EQ(json::write(json::Object{count_member(JournalSummary::kRuns, 18446744073709551615ull)}),
            R"({"runs":18446744073709551615})");
}

}  // namespace
}  // namespace qv::replies
