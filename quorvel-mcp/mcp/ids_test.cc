/*
 * Pins the exact lengths, letter case and prefix that run ids and SHA-256 texts may have.
 */
#include "quorvel-mcp/mcp/ids.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::mcp {
namespace {

TEST(Ids, OnlyThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(config::is_id(std::string(32, 'a')));
  EXPECT_TRUE(config::is_id("0123456789abcdef0123456789abcdef"));
  // Ids are not lowered first, unlike digests, so upper case is refused.
  EXPECT_FALSE(config::is_id(std::string(32, 'A')));
  EXPECT_FALSE(config::is_id(std::string(31, 'a')));
  EXPECT_FALSE(config::is_id(std::string(33, 'a')));
  // The length is right here, so only the last character can cause the refusal.
  EXPECT_FALSE(config::is_id(std::string(31, 'a') + "g"));
}

TEST(Ids, ShaTextsNormalised) {
  const std::string upper(64, 'F'), lower(64, 'f');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The prefix is matched in lower case only, and the 64 digits are counted after it is dropped.
  const Case cases[] = {
      {"sha256:" + upper, lower},  {lower, lower},
      {upper, lower},              {"sha256:", std::nullopt},
      {"", std::nullopt},          {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt}, {"SHA256:" + lower, std::nullopt},
      {"sha256:" + std::string(63, 'a') + "z", std::nullopt},
  };
  // The input is printed on failure because every case fails at the same line.
  for (const Case& c : cases) EXPECT_EQ(app::norm_sha(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv::mcp
