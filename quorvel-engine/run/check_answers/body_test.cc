/*
 * Pins the stored text of a Body byte for byte, and checks that parse takes back what encode wrote
 * and refuses altered or misshapen text. Several tests start from sample() and change either the
 * body before encoding, which keeps the checksum valid, or the bytes afterwards, which does not.
 * The last test has Python recompute the checksum, so the format is not judged by this code alone.
 */
#include "quorvel-engine/run/check_answers/body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv-journal/journal/journal_fixture.h"

namespace qv::check_answers {
namespace {

Body sample() {
  Body body;
  body.key_fp = std::string(32, 'a');
  body.final = {{std::string(64, '1'), "fail", "fail"}, {std::string(64, '2'), "nv", "timeout"}};
  // Gives the 'b' key before the '2' key, while the expected text below has '2' first: the output
  // follows the map's order, not the order of insertion.
  body.tries = {{std::string(64, 'b'), 3}, {std::string(64, '2'), 1}};
  body.answers = {{std::string(64, '3'), std::string(64, '4'), 1765000000}};
  return body;
}

TEST(AnswerBody, EncodesCompactMembersInOrderWithSortedTriesAndReadsBack) {
  Body body = sample();
  // encode also stores the checksum in body.sum, which the expected text and the comparison with
  // the parsed body both rely on.
  const std::string bytes = encode(body);
  EXPECT_EQ(body.sum.size(), 64u);
  EXPECT_EQ(bytes,
            "{\"v\":1,\"key_fp\":\"" + std::string(32, 'a') + "\",\"final\":[{\"c\":\"" + std::string(64, '1') +
                "\",\"a\":\"fail\",\"why\":\"fail\"},{\"c\":\"" + std::string(64, '2') +
                "\",\"a\":\"nv\",\"why\":\"timeout\"}],\"tries\":{\"" + std::string(64, '2') + "\":1,\"" +
                std::string(64, 'b') + "\":3},\"answers\":[{\"c\":\"" + std::string(64, '3') + "\",\"p\":\"" +
                std::string(64, '4') + "\",\"at\":1765000000}],\"sum\":\"" + body.sum + "\"}");
  auto back = parse(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, body);
}

TEST(AnswerBody, EmptyBodyReadsBack) {
  Body body;
  body.key_fp = std::string(32, 'f');
  // Empty lists and an empty map are still written as members; left out, they would be refused as
  // missing fields.
  auto back = parse(encode(body));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, body);
}

// The checksum covers every member but itself: a changed byte anywhere is
// either a checksum mismatch or text that no longer reads.
TEST(AnswerBody, AChangedByteInAnyMemberIsRefused) {
  Body body = sample();
  const std::string bytes = encode(body);
  const std::string sum_field = ",\"sum\":";
  const size_t sum_at = bytes.find(sum_field);
  // A change in this range may break the JSON, the shape or only the checksum, so no more than the
  // common prefix can be expected. The digits of the sum are tried separately below.
  for (size_t i = 0; i < sum_at; ++i) {
    std::string damaged = bytes;
    // A byte that is already 'x' becomes 'y', so that every round really changes the text.
    damaged[i] = damaged[i] == 'x' ? 'y' : 'x';
    auto r = parse(damaged);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_TRUE(r.error().starts_with("the answer store is damaged: ")) << r.error();
  }
  std::string wrong_sum = bytes;
  // The field text is 7 characters long and ends at the colon, so the next character is the
  // opening quote and the + 1 lands on the first digit. Its replacement is a digit too: the text
  // still reads, and only the comparison of sums can fail.
  wrong_sum[sum_at + sum_field.size() + 1] = wrong_sum[sum_at + sum_field.size() + 1] == '0' ? '1' : '0';
  auto r = parse(wrong_sum);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer store is damaged: its checksum does not match");
}

TEST(AnswerBody, AnotherVersionWithAValidChecksumIsUnknown) {
  Body body = sample();
  // encode keeps the caller's v and sums the body as it stands, so the version is the only thing
  // left to refuse.
  body.v = 2;
  auto r = parse(encode(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer store has an unknown version 2");
}

TEST(AnswerBody, WrongShapesAreDamaged) {
  struct Case {
    const char* text;
    const char* fault;  // the reader's words after the damaged prefix
  };
  const std::string sum(64, '0');
  // Each of these is refused by the reader, before the version or checksum is looked at. -1
  // already fails the u64 decode, while 4294967296, one above the largest u32, passes it and fails
  // the range check after it.
  const Case cases[] = {
      {"{\"v\":1,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[]}", "missing field `sum`"},
      {"{\"v\":1,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[],\"sum\":\"\",\"x\":1}",
       "unknown field `x`, expected one of `v`, `key_fp`, `final`, `tries`, `answers`, `sum`"},
      {"{\"v\":1,\"v\":1,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[],\"sum\":\"\"}",
       "duplicate field `v`"},
      {"{\"v\":-1,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[],\"sum\":\"\"}",
       "invalid value: integer `-1`, expected u64"},
      {"{\"v\":4294967296,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[],\"sum\":\"\"}",
       "invalid value: integer `4294967296`, expected u32"},
      {"{\"v\":1,\"key_fp\":\"\",\"final\":[{\"c\":\"\",\"a\":\"nv\"}],\"tries\":{},\"answers\":[],\"sum\":\"\"}",
       "missing field `why`"},
      {"{\"v\":1,\"key_fp\":\"\",\"final\":[],\"tries\":{\"c\":\"1\"},\"answers\":[],\"sum\":\"\"}",
       "invalid type: string \"1\", expected u64"},
      {"{\"v\":1,\"key_fp\":\"\",\"final\":[],\"tries\":{},\"answers\":[{\"c\":\"\",\"p\":\"\",\"at\":1,\"q\":2}],"
       "\"sum\":\"\"}",
       "unknown field `q`, expected one of `c`, `p`, `at`"},
      {"[]", "invalid type: sequence, expected struct Body"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), std::string("the answer store is damaged: ") + c.fault) << c.text;
  }
  // An empty text, one cut off, and one with something after the value fail as JSON, before any
  // member is read.
  for (const char* text : {"", "{\"v\":1", "{} x"}) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("the answer store is damaged: ")) << r.error();
  }
}

TEST(AnswerBody, TrailingWhitespaceIsAccepted) {
  Body body = sample();
  // The checksum is computed from the decoded values, so whitespace after the body does not enter
  // into it.
  auto r = parse(encode(body) + " \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, body);
}

// Python's own json and hashlib read the file as the format says: compact
// members in order, and the checksum over the text with an empty sum.
TEST(AnswerBody, PythonReadsTheFileAndAgreesWithItsChecksum) {
  const char* build = std::getenv("QV_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "run through ctest";
  qv::testing::TempDir dir;
  Body body = sample();
  // The quote, backslash and newline must be escaped the same way by both writers, or the
  // rewritten text and its hash would differ.
  body.final.push_back({std::string(64, '5'), "nv", "odd \"word\" \\ with\nbreak"});
  qv::testing::write_file(dir / "answers", encode(body));
  // Prints three results: the member order, whether rewriting gives the file's exact bytes, and
  // whether the checksum agrees. Replacing `sum` through dict() keeps it in last place, as the
  // hashed text requires.
  qv::testing::write_file(dir / "check.py", R"(import hashlib, json, sys
data = open(sys.argv[1], "rb").read()
obj = json.loads(data)
compact = lambda o: json.dumps(o, separators=(",", ":"), ensure_ascii=False).encode()
unsummed = dict(obj, sum="")
print(list(obj) == ["v", "key_fp", "final", "tries", "answers", "sum"],
      compact(obj) == data,
      hashlib.sha256(compact(unsummed)).hexdigest() == obj["sum"])
)");
  const std::string cmd = std::string(build) + "/python/bin/python3.11 -B " + (dir / "check.py").string() + " " +
                          (dir / "answers").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose waits for the child and gives its exit status, so a Python exception shows up here as a
  // value other than 0.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "True True True\n");
}

}  // namespace
}  // namespace qv::check_answers
