/*
 * Compares durations and UTF-8 faults with their exact message texts, table by table.
 */
#include "qv-journal/store/display.h"

#include <gtest/gtest.h>

namespace qv::display {
namespace {

using namespace std::chrono_literals;

TEST(Display, DurationsUseTheLargestUnitWithoutTrailingZeros) {
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {10s, "10s"}, {1500ms, "1.5s"}, {1s + 1ns, "1.000000001s"}, {20ms, "20ms"},
      {2500us, "2.5ms"}, {3us, "3\xC2\xB5s"}, {7ns, "7ns"}, {0ns, "0ns"}, {90s, "90s"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

TEST(Display, Utf8ErrorNamesTheFirstBadSequence) {
  // In the third case F0 9F opens a four-byte sequence that "(" breaks, so the fault spans two
  // bytes from index 1. In the fourth the text ends while E2 82 still lacks a byte.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain/\xc3\xa9", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xf0\x9f(\x80", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_error(in), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace qv::display
