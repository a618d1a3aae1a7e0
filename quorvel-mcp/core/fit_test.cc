/*
 * Exercises the reply cap from both sides: at the cap, one byte over, and far over with arrays to
 * cut. The inputs are sized so that one halving is enough, which lets the tests name the exact
 * number of rows left.
 */
#include "quorvel-mcp/core/fit.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/writer.h"

namespace qv::mcp::text {
namespace {

// Each row takes width + 2 bytes with its quotes, plus commas and brackets: rows(1000, 100) is
// 1000 * 102 + 999 + 2 = 103001 bytes.
json::Array rows(std::size_t n, std::size_t width) {
  json::Array out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(std::string(width, 'r'));
  return out;
}

// An object {"a": "<pad>"} whose compact text is exactly `size` bytes.
json::Value padded(std::size_t size) { return json::Object{{"a", std::string(size - 8, 'p')}}; }

TEST(ReplyCap, ExactlyTheCapPassesUnmarked) {
  const json::Value v = padded(kReplyCap);
  ASSERT_EQ(json::write(v).size(), kReplyCap);
  EXPECT_EQ(fit(v), v);
}

TEST(ReplyCap, OneByteOverWithoutArrayIsTooLarge) {
  const json::Value out = fit(padded(kReplyCap + 1));
  EXPECT_EQ(json::write(out),
            R"({"error":{"fix":"Ask for less (a smaller grid, or one run).","kind":"too_large",)"
            R"("message":"The result is larger than 64 KB."},"ok":false})");
}

TEST(ReplyCap, HalvesTheLongArrayUntilItFitsAndMarksTheTop) {
  const json::Value v = json::Object{{"runs", rows(1000, 100)}, {"title", "t"}};
  const json::Value out = fit(v);
  EXPECT_LE(json::write(out).size(), kReplyCap);
  // 500 rows take 51501 bytes, so the second pass finds the reply within the cap.
  EXPECT_EQ(out.find("runs")->as_array().size(), 500u);
  EXPECT_EQ(*out.find("title"), json::Value("t"));
  EXPECT_EQ(*out.find("truncated"), json::Value(true));
}

TEST(ReplyCap, FirstOfTwoEqualArraysIsHalved) {
  // Each array takes 41201 bytes, together over the cap. With one cut to 200 rows, 20601 bytes,
  // the whole fits and the other is left alone.
  const json::Value v = json::Object{{"b", rows(400, 100)}, {"a", rows(400, 100)}};
  const json::Value out = fit(v);
  // Members are read in name order, so "a" is met first.
  EXPECT_EQ(out.find("a")->as_array().size(), 200u);
  EXPECT_EQ(out.find("b")->as_array().size(), 400u);
}

TEST(ReplyCap, OddArraysKeepTheirFloorHalf) {
  for (auto [n, kept] : {std::pair<std::size_t, std::size_t>{3, 1}, {5, 2}}) {
    // Three rows of 21855 characters, or five of 13117, come just over the cap; 3 / 2 gives 1 and
    // 5 / 2 gives 2.
    const std::size_t width = kReplyCap / n + 10;
    const json::Value out = fit(json::Object{{"x", rows(n, width)}});
    EXPECT_EQ(out.find("x")->as_array().size(), kept) << n;
  }
}

TEST(ReplyCap, SingleElementArrayIsNeverChosenButItsInsideIs) {
  json::Array inner = rows(1000, 100);
  // The outer array has the longer text but one element, so the search passes over it and goes
  // down to rows.
  const json::Value v = json::Object{{"one", json::Array{json::Object{{"rows", std::move(inner)}}}}};
  const json::Value out = fit(v);
  const auto& one = out.find("one")->as_array();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].find("rows")->as_array().size(), 500u);
}

TEST(ReplyCap, TopArrayIsHalvedWithoutMarker) {
  // An array has no members, so there is nowhere to put truncated.
  const json::Value out = fit(json::Value(rows(1000, 100)));
  ASSERT_TRUE(out.is_array());
  EXPECT_EQ(out.as_array().size(), 500u);
}

TEST(ReplyCap, MembersComeOutInNameOrder) {
  EXPECT_EQ(json::write(fit(json::Object{{"b", 1}, {"a", json::Object{{"z", 1}, {"y", 2}}}})),
            R"({"a":{"y":2,"z":1},"b":1})");
}

}  // namespace
}  // namespace qv::mcp::text
