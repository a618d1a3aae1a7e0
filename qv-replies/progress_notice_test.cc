/*
 * Holds the JSON form of a progress notice to exact texts and reads it back through the real JSON
 * writer and reader. The tests cover the round trip, the strict reading of the counts and the
 * deadline, the lenient reading of the message and the fraction, and the rounding of a deadline to
 * its minute. Each is a table of cases, and a failure prints the input it came from.
 */
#include "qv-replies/progress_notice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::replies {
namespace {

// Both constants are 64-bit, so that the nanosecond products below, about 1.7e18, do not overflow.
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kDay = 86'400;

// A text that does not parse fails the test and yields null, so that an empty result is not
// dereferenced.
json::Value parsed(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(ProgressNotice, WhatTheEngineWritesReadsBack) {
  // The largest count there is: it would lose its last digits on the way through a double.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  // 1728025500 is 25500 seconds into day 20000 since the epoch: 7 hours and 5 minutes, hence 07:05
  // in its message.
  struct Case {
    ProgressNotice notice;
    std::string_view written;
  } cases[] = {
      {{"sleeping", 0.0}, R"({"id":7,"message":"sleeping","fraction":0.0})"},
      {{"running the checks", std::nullopt}, R"({"id":7,"message":"running the checks","fraction":null})"},
      {{"parameter set 2 of 4", 0.25, ProgressCount{1, 4}},
       R"({"id":7,"message":"parameter set 2 of 4","fraction":0.25,"done":1,"total":4})"},
      {{"m", std::nullopt, ProgressCount{big, big}},
       R"({"id":7,"message":"m","fraction":null,"done":18446744073709551615,"total":18446744073709551615})"},
      {{"confirm running, reply by 07:05 UTC at the latest", std::nullopt, std::nullopt, 1728025500},
       R"({"id":7,"message":"confirm running, reply by 07:05 UTC at the latest","fraction":null,)"
       R"("reply_by_unix_s":1728025500})"},
      {{"e\u2029", -0.25, ProgressCount{0, 2}, 60},
       R"({"id":7,"message":"e\u2029","fraction":-0.25,"done":0,"total":2,"reply_by_unix_s":60})"},
  };
  for (const auto& c : cases) {
    const std::string text = json::write(c.notice.to_json(7));
    // The whole text is compared, which also fixes the order of the members and that an absent
    // count or deadline is left out, not written as null.
    EXPECT_EQ(text, c.written);
    auto read = ProgressNotice::from_json(parsed(text));
    // The checks below dereference the result, so a failed read has to end the test.
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(read->message, c.notice.message);
    EXPECT_EQ(read->fraction, c.notice.fraction) << text;
    EXPECT_EQ(read->count.has_value(), c.notice.count.has_value()) << text;
    // ProgressCount has no operator==, so its two fields are compared one by one.
    if (read->count && c.notice.count) {
      EXPECT_EQ(read->count->done, c.notice.count->done);
      EXPECT_EQ(read->count->total, c.notice.count->total);
    }
    EXPECT_EQ(read->reply_by_unix_s, c.notice.reply_by_unix_s) << text;
  }
  // A fraction that is not finite is written as null, so it reads back as none.
  const ProgressNotice inf{"a", std::numeric_limits<double>::infinity()};
  // The id is passed through as given: a text here, null below, a number above.
  EXPECT_EQ(json::write(inf.to_json("p")), R"({"id":"p","message":"a","fraction":null})");
  EXPECT_EQ(json::write(ProgressNotice{"b", std::nan("")}.to_json(nullptr)),
            R"({"id":null,"message":"b","fraction":null})");
}

// A count must be written as a whole number: 1.0 is refused although its value is whole. A null
// member is present and so is refused, unlike one that is left out. With "dne" the partner "total"
// is still there, so "done" is reported as missing.
TEST(ProgressNotice, ATypedMemberItCannotReadMakesTheNoticeUnreadable) {
  struct Case {
    std::string_view params;
    std::string_view error;
  } cases[] = {
      {R"({"id":5,"message":"m","fraction":0.5,"dne":1,"total":2})", "the notice's done is missing"},
      {R"({"id":5,"message":"m","fraction":0.5,"done":1,"totl":2})", "the notice's total is missing"},
      {R"({"id":5,"message":"m","done":1.0,"total":2})", "the notice's done is not a count"},
      {R"({"id":5,"message":"m","done":-1,"total":2})", "the notice's done is not a count"},
      {R"({"id":5,"message":"m","done":"1","total":2})", "the notice's done is not a count"},
      {R"({"id":5,"message":"m","done":1,"total":null})", "the notice's total is not a count"},
      {R"({"id":5,"message":"m","reply_by_unix_s":"07:05"})", "the notice's reply_by_unix_s is not a count"},
      {R"({"id":5,"message":"m","reply_by_unix_s":1728025500.0})", "the notice's reply_by_unix_s is not a count"},
      {R"({"id":5,"message":"m","reply_by_unix_s":null})", "the notice's reply_by_unix_s is not a count"},
      {R"([5])", "the notice's params are not an object"},
  };
  for (const auto& c : cases) {
    auto read = ProgressNotice::from_json(parsed(c.params));
    // Asking a successful result for its error is undefined, so the test stops here.
    ASSERT_FALSE(read.has_value()) << c.params;
    EXPECT_EQ(read.error(), c.error) << c.params;
  }
}

// The message and the fraction are read as the tool server always read them:
// a text else empty, any number else none.
TEST(ProgressNotice, TheMessageAndFractionAreReadLeniently) {
  // A whole number such as 1 serves as a fraction, the id is not needed, and an unknown member
  // such as "extra" is passed over.
  struct Case {
    std::string_view params;
    std::string_view message;
    std::optional<double> fraction;
  } cases[] = {
      {R"({"id":5,"message":"m","fraction":"x"})", "m", std::nullopt},
      {R"({"id":5,"fraction":1})", "", 1.0},
      {R"({"id":5,"message":3,"fraction":null})", "", std::nullopt},
      {R"({"message":"m","fraction":2.5,"extra":{}})", "m", 2.5},
  };
  for (const auto& c : cases) {
    auto read = ProgressNotice::from_json(parsed(c.params));
    ASSERT_TRUE(read.has_value()) << c.params << ": " << read.error();
    EXPECT_EQ(read->message, c.message) << c.params;
    EXPECT_EQ(read->fraction, c.fraction) << c.params;
    // With none of their names present, the typed members are simply absent, not an error.
    EXPECT_FALSE(read->count) << c.params;
    EXPECT_FALSE(read->reply_by_unix_s) << c.params;
  }
}

TEST(DeadlineNotice, TheMinuteIsRoundedUpPastTheReplySecond) {
  // The first case replies at 23:59:30.2; the next second, 23:59:31, rounds up to midnight of day
  // 20001. The last replies one nanosecond before 09:06:00; its next second is already a whole
  // minute, so no further minute is added.
  const struct {
    std::uint64_t reply_ns;
    const char* shown;
    std::uint64_t reply_by_unix_s;
  } cases[] = {
      {(kDay * 20000 + 23 * 3600 + 59 * 60 + 30) * kSecond + kSecond / 5, "00:00", kDay * 20001},
      {(kDay * 20000 + 12 * 3600) * kSecond, "12:01", kDay * 20000 + 12 * 3600 + 60},
      {(kDay * 20000 + 12 * 3600 - 1) * kSecond, "12:00", kDay * 20000 + 12 * 3600},
      {(kDay * 20000 + 9 * 3600 + 5 * 60 + 59) * kSecond + kSecond - 1, "09:06", kDay * 20000 + 9 * 3600 + 6 * 60},
  };
  for (const auto& c : cases) {
    const ProgressNotice notice = deadline_notice(c.reply_ns);
    const std::string text = std::string("confirm running, reply by ") + c.shown + " UTC at the latest";
    EXPECT_EQ(notice.message, text) << c.reply_ns;
    EXPECT_EQ(notice.reply_by_unix_s, c.reply_by_unix_s) << c.reply_ns;
    EXPECT_FALSE(notice.fraction);
    EXPECT_FALSE(notice.count);
    EXPECT_EQ(deadline_text(c.reply_by_unix_s), text);  // the tool server's text of the typed member
  }
}

}  // namespace
}  // namespace qv::replies
