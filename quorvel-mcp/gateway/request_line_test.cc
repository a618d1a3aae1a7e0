/*
 * Pins the exact text of outgoing lines and the sorting of incoming ones. The request cases run
 * parsed params through request_line and compare whole strings, so member order and spacing count
 * as much as content. The reading cases feed raw lines to read_engine_line and unpack the variant
 * with std::get, which throws if the line was sorted into another alternative.
 */
#include "quorvel-mcp/gateway/request_line.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::mcp::child {
namespace {

// Dereferences the result unchecked, so the text must be valid JSON.
json::Value parse(std::string_view text) { return *json::read(text); }

// Covers a method without a row, keys that move, keys stated as "unset", and params that are not
// an object. In the journal.list case the param "caller":"user" stays in params, and trust still
// says "headless".
TEST(RequestLine, TrustedMembersMoveByTheMethodsRow) {
  struct Case {
    const char* method;
    const char* params;
    const char* line;
  };
  const Case cases[] = {
      {"engine.version", "null",
       R"({"id":1,"jsonrpc":"2.0","method":"engine.version","params":null,"trust":{"caller":"headless"}})"},
      {"backtest.run",
       R"({"root":"/p","expected_sha256":"e","module_sha256":{"a":"b"},"runtime_outside_project":false,"file":"s.py"})",
       R"({"id":1,"jsonrpc":"2.0","method":"backtest.run","params":{"file":"s.py"},"trust":{"caller":"headless",)"
       R"("expected_sha256":"e","module_sha256":{"a":"b"},"root":"/p","runtime_outside_project":false}})"},
      {"confirm.run", R"({"root":"/p","slice_market":"crypto","confirm_stated_cost":3})",
       R"({"id":1,"jsonrpc":"2.0","method":"confirm.run","params":{"confirm_stated_cost":3,"slice_market":"crypto"},)"
       R"("trust":{"caller":"headless","confirm_stated_cost":"unset","root":"/p","slice_market":"unset"}})"},
      {"idea.register", R"({"title":"t"})",
       R"({"id":1,"jsonrpc":"2.0","method":"idea.register","params":{"title":"t"},)"
       R"("trust":{"caller":"headless","slice_market":"unset"}})"},
      {"no.such.method", R"({"root":"/p"})",
       R"({"id":1,"jsonrpc":"2.0","method":"no.such.method","params":{"root":"/p"},"trust":{"caller":"headless"}})"},
      {"journal.list", R"({"root":"/p","caller":"user","limit":2})",
       R"({"id":1,"jsonrpc":"2.0","method":"journal.list","params":{"caller":"user","limit":2},)"
       R"("trust":{"caller":"headless","root":"/p"}})"},
      {"journal.list", R"([1,2])",
       R"({"id":1,"jsonrpc":"2.0","method":"journal.list","params":[1,2],"trust":{"caller":"headless"}})"},
  };
  for (const Case& c : cases) {
    // Each case uses id 1, so the method and params streamed here are what tell a failing case
    // apart.
    EXPECT_EQ(request_line(1, c.method, parse(c.params)), c.line) << c.method << " " << c.params;
  }
}

TEST(RequestLine, CancelLine) { EXPECT_EQ(cancel_line(7), R"({"jsonrpc":"2.0","method":"$/cancel","params":{"id":7}})"); }

TEST(EngineLine, AnswersAndProgress) {
  auto answer = std::get<Answer>(read_engine_line(R"({"id":5,"result":{"x":1}})"));
  EXPECT_EQ(answer.id, 5u);
  EXPECT_EQ(json::write(*answer.outcome), R"({"x":1})");

  // The kind comes from the error's data member, while the code comes from the error itself.
  auto cancelled = std::get<Answer>(read_engine_line(
      R"({"id":5,"error":{"code":-32800,"message":"request cancelled","data":{"kind":"cancelled"}}})"));
  EXPECT_EQ(cancelled.outcome.error().kind, "cancelled");
  EXPECT_EQ(cancelled.outcome.error().code, -32800);

  // An error with only a message still gets a kind and a code: "engine_error" and -32603, with
  // null data.
  auto message_only = std::get<Answer>(read_engine_line(R"({"id":5,"error":{"message":"m"}})"));
  EXPECT_EQ(message_only.outcome.error().kind, "engine_error");
  EXPECT_EQ(message_only.outcome.error().code, -32603);
  EXPECT_TRUE(message_only.outcome.error().data.is_null());

  // The first line has both members, where even a null error counts as present; the second has
  // neither. Both keep id 5 and carry a local error.
  for (const char* malformed : {R"({"id":5,"result":{},"error":null})", R"({"id":5})"}) {
    auto a = std::get<Answer>(read_engine_line(malformed));
    EXPECT_EQ(a.outcome.error().message, "the engine sent a malformed reply") << malformed;
  }
  // A null result is a success whose value is null, unlike a missing result.
  EXPECT_TRUE(std::get<Answer>(read_engine_line(R"({"id":5,"result":null})")).outcome->is_null());

  auto p = std::get<Progress>(read_engine_line(
      R"({"jsonrpc":"2.0","method":"$/progress","params":{"id":5,"message":"m","fraction":0.25}})"));
  EXPECT_EQ(p.id, 5u);
  EXPECT_EQ(p.message, "m");
  EXPECT_EQ(p.fraction, 0.25);
  // A fraction of the wrong type is dropped, and the rest of the notice is kept.
  auto text_fraction = std::get<Progress>(
      read_engine_line(R"({"method":"$/progress","params":{"id":5,"message":"m","fraction":"x"}})"));
  EXPECT_FALSE(text_fraction.fraction.has_value());
  // An integer fraction is read as a double, and a missing message becomes empty text.
  auto whole = std::get<Progress>(read_engine_line(R"({"method":"$/progress","params":{"id":5,"fraction":1}})"));
  EXPECT_EQ(whole.fraction, 1.0);
  EXPECT_EQ(whole.message, "");
  // done and total arrive as two members and are read into one count.
  auto typed = std::get<Progress>(read_engine_line(
      R"({"method":"$/progress","params":{"id":5,"message":"m","fraction":null,"done":1,"total":2,"reply_by_unix_s":60}})"));
  ASSERT_TRUE(typed.count);
  EXPECT_EQ(typed.count->done, 1u);
  EXPECT_EQ(typed.count->total, 2u);
  EXPECT_EQ(typed.reply_by_unix_s, 60u);
}

// Ids must be non-negative integers, in answers and in notices alike. The last two lines have a
// good id but a badly typed member: a done of 1.0 or a text reply_by_unix_s rejects the whole
// notice, where a bad fraction would only be dropped.
TEST(EngineLine, UnusableLinesAreSkipped) {
  for (const char* line : {"", "not json", "[1]", "{}", R"({"id":-1,"result":1})", R"({"id":"5","result":1})",
                           R"({"method":"$/progress","params":{"id":-2}})", R"({"method":"$/progress"})",
                           R"({"method":"$/progress","params":{"id":5,"message":"m","done":1.0,"total":2}})",
                           R"({"method":"$/progress","params":{"id":5,"message":"m","reply_by_unix_s":"07:05"}})"}) {
    EXPECT_TRUE(std::holds_alternative<Skipped>(read_engine_line(line))) << line;
  }
}

}  // namespace
}  // namespace qv::mcp::child
