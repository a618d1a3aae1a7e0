/*
 * Checks how a RunRef is read from a run and written back out. The table test parses small JSON
 * runs, passes them through RunRef::of_reply and between, and compares the text from canonical,
 * which sorts members by name, so the order in which members are set does not matter. Separate
 * tests pin the size limit of a parameter set and which of base, run and extra wins when they
 * share a member.
 */
#include "quorvel-mcp/views/run_ref.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

using testing::canonical;

// The result is dereferenced unchecked, so text must be valid JSON.
json::Value parsed(std::string_view text) { return *json::read(text); }

// A plain parameter set whose compact text is exactly `bytes` long.
json::Object params_of_size(std::size_t bytes) {
  json::Object params;
  for (int i = 0; i < 8; ++i) params.set("k" + std::to_string(i), std::string(56, 'x'));
  // Eight members of 63 bytes, such as "k0": with 56 letters in quotes, plus 7 commas and 2
  // braces.
  const std::size_t full = json::write(json::Value(params)).size();  // 513
  // Shortens the last value by the surplus: 512 gives 55 letters and 513 keeps 56. Sizes below 457
  // would make the unsigned length wrap.
  params.set("k7", std::string(56 - (full - bytes), 'x'));
  EXPECT_EQ(json::write(json::Value(params)).size(), bytes);
  return params;
}

TEST(RunRef, FromARun) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string run;
    std::string written;
  } cases[] = {
      {"plain params", R"({"run_id":")" + id + R"(","params":{"n":20}})",
       R"({"params":{"n":20},"run_id":")" + id + R"("})"},
      {"_lab members are left out", R"({"params":{"_LABx":1,"n":1.5}})", R"({"params":{"n":1.5},"run_id":null})"},
      {"empty set", R"({"params":{}})", R"({"params":{},"run_id":null})"},
      {"not plain", R"({"params":{"n":"a b"}})", R"({"params":null,"params_note":"not_plain","run_id":null})"},
      {"bad name", R"({"params":{"1n":1}})", R"({"params":null,"params_note":"not_plain","run_id":null})"},
      {"integer past 2^53", R"({"params":{"n":9007199254740993}})",
       R"({"params":null,"params_note":"not_plain","run_id":null})"},
      {"note too_large", R"({"params_note":"too_large"})", R"({"params":null,"params_note":"too_large","run_id":null})"},
      {"note not_plain", R"({"params":"x","params_note":"not_plain"})",
       R"({"params":null,"params_note":"not_plain","run_id":null})"},
      {"other note", R"({"params_note":"Too_large"})", R"({"params":null,"params_note":"unknown","run_id":null})"},
      {"no params", R"({})", R"({"params":null,"params_note":"unknown","run_id":null})"},
      {"upper-case id", R"({"run_id":"0123456789ABCDEF0123456789ABCDEF","params":{}})",
       R"({"params":{},"run_id":null})"},
      {"31 digits", R"({"run_id":"0123456789abcdef0123456789abcde","params":{}})", R"({"params":{},"run_id":null})"},
      {"not an object", R"([1])", R"({"params":null,"params_note":"unknown","run_id":null})"},
  };
  for (const auto& c : cases) {
    // Null base and extra add nothing, so the text holds only what of_reply kept.
    EXPECT_EQ(canonical(RunRef::of_reply(parsed(c.run)).between(json::Value(), json::Value())), c.written) << c.name;
  }
}

TEST(RunRef, ParamsUpTo512Bytes) {
  const auto at_limit = RunRef::of_reply(json::Object{{"params", params_of_size(512)}});
  EXPECT_TRUE(std::holds_alternative<json::Object>(at_limit.params));
  // One byte more drops the whole set and leaves only the reason.
  const auto over = RunRef::of_reply(json::Object{{"params", params_of_size(513)}});
  ASSERT_TRUE(std::holds_alternative<std::string_view>(over.params));
  EXPECT_EQ(std::get<std::string_view>(over.params), "too_large");
}

TEST(RunRef, BetweenGivesTheExtraTheLastWord) {
  RunRef ref = RunRef::of_reply(parsed(R"({"run_id":"0123456789abcdef0123456789abcdef","params":{"n":1}})"));
  ref.code_sha256 = json::Value("ab");
  // All three sources carry run_id and extra's is kept. The base's params_note stays, because
  // between writes no note of its own when params are present.
  const auto written =
      ref.between(parsed(R"({"run_id":"base","keep":1,"params_note":"x"})"), parsed(R"({"run_id":"extra","z":2})"));
  EXPECT_EQ(canonical(written),
            R"({"code_sha256":"ab","keep":1,"params":{"n":1},"params_note":"x","run_id":"extra","z":2})");
  // Neither a number nor a string has members to merge, so both count as empty.
  EXPECT_EQ(canonical(ref.between(json::Value(3), json::Value("x"))),
            R"({"code_sha256":"ab","params":{"n":1},"run_id":"0123456789abcdef0123456789abcdef"})");
}

}  // namespace
}  // namespace qv::mcp::tools
