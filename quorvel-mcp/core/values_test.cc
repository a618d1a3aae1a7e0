/*
 * Pins the limits of the value tests from both sides: a length, digit or depth that passes stands
 * next to near ones that fail. Parameter sets go in as JSON text through one helper, which turns
 * success and refusal alike into a string, so that a table of text pairs can cover both. Ids and
 * SHA-256 texts are handed straight to the functions.
 */
#include "quorvel-mcp/core/values.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::mcp {
namespace {

// Gives the compact text of the kept members, or the name of the refusal. The argument must be
// valid JSON with an object at the top, because the reading result is used without a check.
std::string plain(std::string_view params) {
  auto out = config::plain_params(json::read(params)->as_object());
  return out ? json::write(json::Value(*out)) : std::string(out.error());
}

TEST(IsId, ExactlyThirtyTwoLowercaseHex) {
  EXPECT_TRUE(config::is_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(config::is_id("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(config::is_id("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(config::is_id("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(config::is_id("0123456789abcdeg0123456789abcdef"));
  EXPECT_FALSE(config::is_id(""));
}

TEST(NormSha, PrefixAndCase) {
  const std::string lower(64, 'a');
  EXPECT_EQ(app::norm_sha("sha256:" + std::string(64, 'A')), lower);
  EXPECT_EQ(app::norm_sha(lower), lower);
  EXPECT_FALSE(app::norm_sha("sha256:"));
  EXPECT_FALSE(app::norm_sha(""));
  EXPECT_FALSE(app::norm_sha(std::string(63, 'a')));
  EXPECT_FALSE(app::norm_sha(std::string(65, 'a')));
  EXPECT_FALSE(app::norm_sha("SHA256:" + lower));
  EXPECT_FALSE(app::norm_sha(std::string(63, 'a') + "g"));
}

// Kept members come back ordered by name, so slow, fast turns into fast, slow. A name that starts
// with _lab or _LAB takes its whole value with it; the inner name "a b" would otherwise fail the
// set. Whole numbers pass at -2^53 and fail at 2^53 + 1, which a double cannot hold exactly.
TEST(PlainParams, Table) {
  struct Case {
    const char* params;
    std::string want;
  } cases[] = {
      {R"({})", "{}"},
      {R"({"slow":50,"fast":10})", R"({"fast":10,"slow":50})"},
      {R"({"_lab_seed":1,"_LABx":{"a b":1},"n":true,"m":null})", R"({"m":null,"n":true})"},
      {R"({"n":[1,"a+b-c./:=^_",2.5,[null]]})", R"({"n":[1,"a+b-c./:=^_",2.5,[null]]})"},
      {R"({"n":{"inner":-9007199254740992}})", R"({"n":{"inner":-9007199254740992}})"},
      {R"({"n":9007199254740993})", "not_plain"},
      {R"({"n":"a b"})", "not_plain"},
      {R"({"n":"é"})", "not_plain"},
      {R"({"1n":1})", "not_plain"},
      {R"({"":1})", "not_plain"},
      {R"({"n-m":1})", "not_plain"},
      {R"({"n":{"in ner":1}})", "not_plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.params), c.want) << c.params;
  // Six bytes before the value, 64 of value and two after it make 72. One more byte in the value,
  // or a name of 65 bytes, is refused.
  EXPECT_EQ(plain(R"({"n":")" + std::string(64, 'x') + R"("})").size(), 72u);
  EXPECT_EQ(plain(R"({"n":")" + std::string(65, 'x') + R"("})"), "not_plain");
  EXPECT_EQ(plain(R"({")" + std::string(65, 'n') + R"(":1})"), "not_plain");
}

TEST(PlainParams, DepthAbove100IsRefused) {
  // The object is the first level, so depth 100 adds 99 arrays. That text is 5 + 99 + 1 + 99 + 1 =
  // 205 bytes, under the 512 limit, so depth alone decides the result.
  auto nested = [](int depth) {
    std::string text = R"({"n":)";
    for (int i = 1; i < depth; ++i) text += "[";
    text += "1";
    for (int i = 1; i < depth; ++i) text += "]";
    return text + "}";
  };
  EXPECT_NE(plain(nested(100)), "not_plain");
  EXPECT_EQ(plain(nested(101)), "not_plain");
}

TEST(Ids, OnlyThirtyTwoLowerCaseHexDigits) {
  EXPECT_TRUE(config::is_id(std::string(32, 'a')));
  EXPECT_TRUE(config::is_id("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(config::is_id(std::string(32, 'A')));
  EXPECT_FALSE(config::is_id(std::string(31, 'a')));
  EXPECT_FALSE(config::is_id(std::string(33, 'a')));
  EXPECT_FALSE(config::is_id(std::string(31, 'a') + "g"));
}

TEST(Ids, ShaTextsNormalised) {
  const std::string upper(64, 'F'), lower(64, 'f');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The last row has 64 characters after the prefix, so it fails for its z and not for its length.
  const Case cases[] = {
      {"sha256:" + upper, lower},  {lower, lower},
      {upper, lower},              {"sha256:", std::nullopt},
      {"", std::nullopt},          {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt}, {"SHA256:" + lower, std::nullopt},
      {"sha256:" + std::string(63, 'a') + "z", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(app::norm_sha(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv::mcp
