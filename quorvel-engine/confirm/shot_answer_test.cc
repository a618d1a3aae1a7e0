/*
 * Checks the clock time in the running message, which is the start of the minute after the one
 * holding the reply time.
 */
#include "quorvel-engine/confirm/shot_answer.h"

#include <gtest/gtest.h>

namespace qv::shot {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kDay = 86'400 * kSecond;

TEST(ReplyByText, TheMinuteIsRoundedUpPastTheReplySecond) {
  const struct {
    std::uint64_t reply_ns;
    const char* shown;
  } cases[] = {
      {kDay * 20000 + (23 * 3600 + 59 * 60 + 30) * kSecond + kSecond / 5, "00:00"},
      {kDay * 20000 + (12 * 3600) * kSecond, "12:01"},
      {kDay * 20000 + (12 * 3600 - 1) * kSecond, "12:00"},
      {kDay * 20000 + (9 * 3600 + 5 * 60 + 59) * kSecond + kSecond - 1, "09:06"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reply_by_text(c.reply_ns), std::string("confirm running, reply by ") + c.shown + " UTC at the latest")
        << c.reply_ns;
}

}  // namespace
}  // namespace qv::shot
