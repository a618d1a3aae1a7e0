#include "quorvel-mcp/tools/beat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qv::mcp::tools::beat {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSevenFive = "confirm running, reply by 07:05 UTC at the latest";
constexpr std::uint64_t kAtSevenFive = 20000 * 86'400 + 7 * 3600 + 5 * 60;

ProgressItem deadline(std::uint64_t unix_s) { return replies::deadline_notice((unix_s - 1) * 1'000'000'000); }

std::uint64_t unix_s(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

// The next note with that message, past the notes before it.
std::optional<ProgressItem> next_with(ProgressChannel& progress, const std::string& message) {
  std::optional<ProgressItem> item;
  do item = progress.pop();
  while (item && item->message != message);
  return item;
}

std::string next_message(ProgressChannel& progress) {
  auto item = progress.pop();
  EXPECT_TRUE(item);
  EXPECT_FALSE(item && item->fraction);
  return item ? item->message : "";
}

TEST(Heartbeat, RunningAtOnceThenTheFirstDeadlineAtOnce) {
  auto progress = std::make_shared<ProgressChannel>();
  {
    Beat beat = heartbeat(progress, std::chrono::hours(1));
    EXPECT_EQ(next_message(*progress), "confirm running");
    // Only the typed deadline counts: its text alone is a notice like any other.
    for (std::string_view ignored : {kSevenFive, std::string_view("done")}) {
      beat.status()->push({std::string(ignored), 0.5});
    }
    beat.status()->push({"another text", std::nullopt, std::nullopt, kAtSevenFive});
    EXPECT_EQ(next_message(*progress), kSevenFive);  // the text of the typed deadline
    beat.status()->push(deadline(kAtSevenFive + 3300));
    std::this_thread::sleep_for(50ms);
  }
  progress->close();
  EXPECT_FALSE(progress->pop());  // the later deadline was dropped, and the dropped beat sends nothing
}

TEST(Heartbeat, EachTickRepeatsTheMessage) {
  auto progress = std::make_shared<ProgressChannel>();
  Beat beat = heartbeat(progress, 30ms);
  EXPECT_EQ(next_message(*progress), "confirm running");
  EXPECT_EQ(next_message(*progress), "confirm running");
  beat.status()->push(deadline(kAtSevenFive));
  // Ticks queued before the deadline was taken still say "confirm running"
  // (on a slow machine more than one); every one after it repeats the deadline.
  std::string m = next_message(*progress);
  for (int queued = 0; m == "confirm running" && queued < 100; ++queued) m = next_message(*progress);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) m = next_message(*progress);
    EXPECT_EQ(m, kSevenFive);
  }
}

// The notes count the shot's reruns as the engine last counted them, never
// seconds: a deadline alone gives no count, and a count of nothing is none.
TEST(Heartbeat, TheEnginesRerunCountIsTheNotesCount) {
  auto progress = std::make_shared<ProgressChannel>();
  Beat beat = heartbeat(progress, 30ms);
  auto first = progress->pop();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->count);
  const auto at = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now() + 10min);
  const ProgressItem notice = deadline(unix_s(at));
  beat.status()->push(notice);
  auto item = next_with(*progress, notice.message);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->count);
  ProgressItem none = notice;
  none.count = ProgressCount{0, 0};
  beat.status()->push(none);
  for (std::uint64_t done : {2u, 5u}) {
    ProgressItem counted = notice;
    counted.count = ProgressCount{done, 9};
    beat.status()->push(counted);
    // Ticks already queued may come first; the count then holds for every note.
    do item = next_with(*progress, notice.message);
    while (item && (!item->count || item->count->done != done));
    for (int ticks = 0; ticks < 2; ++ticks) {
      ASSERT_TRUE(item && item->count);
      EXPECT_EQ(item->count->done, done);
      EXPECT_EQ(item->count->total, 9u);
      item = next_with(*progress, notice.message);
    }
  }
}

TEST(Heartbeat, NoneWithoutProgressAndNonePastAClosedChannel) {
  Beat none = heartbeat(nullptr, 10ms);
  EXPECT_FALSE(none.status());
  auto progress = std::make_shared<ProgressChannel>();
  progress->close();
  const auto start = std::chrono::steady_clock::now();
  {
    Beat beat = heartbeat(progress, 10ms);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace qv::mcp::tools::beat
