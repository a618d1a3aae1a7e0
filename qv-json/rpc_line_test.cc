#include "qv-json/rpc_line.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/writer.h"

namespace qv::json::rpc {
namespace {

constexpr std::string_view kClosed[] = {"jsonrpc", "id", "method", "params"};

// "blank", "message", or "code id message" of a refusal.
std::string outcome(std::string_view line, const Shape& shape) {
  auto checked = check_line(line, shape);
  if (std::holds_alternative<Blank>(checked)) return "blank";
  if (std::holds_alternative<Object>(checked)) return "message";
  const Refusal& r = std::get<Refusal>(checked);
  return std::to_string(r.code) + " " + write(r.id) + " " + r.message;
}

TEST(RpcLine, TheFirstFailingCheckDecides) {
  const Shape closed{.members = kClosed};
  const Shape open_answers{.answers = true};
  const struct {
    std::string_view line;
    const Shape& shape;
    std::string want;
  } cases[] = {
      {" \t\r", closed, "blank"},
      {"{", closed, "-32700 null invalid JSON: EOF while parsing an object at line 1 column 1"},
      {"[]", closed, "-32600 null batch requests are not supported"},
      {"null", closed, "-32600 null a request must be a JSON object"},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", closed, "-32600 null id must be a number or a string"},
      {R"({"jsonrpc":"1.0","id":3,"method":"m"})", closed, "-32600 3 jsonrpc must be \"2.0\""},
      {R"({"jsonrpc":"2.0","id":3})", closed, "-32600 3 method must be a string"},
      {R"({"jsonrpc":"2.0","id":3,"method":"m","params":5})", closed,
       "-32600 3 params must be an object or an array"},
      // A repeated member answers with its last value, then is refused.
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})", closed,
       "-32600 2 bad request: duplicate field `id` at line 1 column 28"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","x":0})", closed,
       "-32600 1 bad request: unknown field `x`, expected one of `jsonrpc`, `id`, `method`, `params` at line 1 "
       "column 40"},
      // Without a closed list any member passes, but still only once.
      {R"({"jsonrpc":"2.0","id":1,"method":"m","x":0})", open_answers, "message"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","x":0,"x":1})", open_answers,
       "-32600 1 bad request: duplicate field `x` at line 1 column 46"},
      // An answer to our own request carries no method.
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", open_answers, "message"},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", closed, "-32600 1 method must be a string"},
      {R"({"jsonrpc":"2.0","id":1})", open_answers, "-32600 1 method must be a string"},
      {R"({"jsonrpc":"2.0","id":123456789012345678901,"method":"m"})", closed, "message"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.line, c.shape), c.want) << c.line;

  // An id beyond 64 bits is answered with its own digits.
  auto big = check_line(R"({"jsonrpc":"2.0","id":123456789012345678901,"method":1})", closed);
  EXPECT_EQ(write(std::get<Refusal>(big).id), "123456789012345678901");
  EXPECT_EQ(too_long().message, "line longer than 8388608 bytes; pass big data as a file path");
  EXPECT_EQ(too_long().code, kParseError);
}

TEST(RpcLine, WellFormedLinesBeyondTheReadersLimitsKeepTheirId) {
  const Shape any{.id_beyond_limits = true};
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string line;
    std::string want;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":)" + deep + "}}",
       "-32700 7 invalid JSON: recursion limit exceeded at line 1 column 178"},
      {R"({"id":"x","jsonrpc":"2.0","method":"m","params":[1e999]})",
       "-32700 \"x\" invalid JSON: number out of range at line 1 column 50"},
      // The last id counts, as in a line the reader takes.
      {R"({"id":1,"params":)" + deep + R"(,"id":2})", "-32700 2 invalid JSON: recursion limit exceeded at line 1 column 145"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"m"})",
       "-32600 1e400 id is a number too large to answer with; send a smaller number or a string"},
      {R"({"jsonrpc":"2.0","id":-1e400,"method":"m","params":)" + deep + "}",
       "-32600 -1e400 id is a number too large to answer with; send a smaller number or a string"},
      // No id to read: not well formed, an id that is no number or text,
      // one nested below the top, or no object at the top.
      {R"({"id":3,"params":)" + deep + ",}", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 145"},
      {R"({"id":3,"params":)" + deep.substr(1) + "}", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 145"},
      {R"({"id":null,"params":)" + deep + "}", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 148"},
      {R"({"id":[1],"params":)" + deep + "}", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 147"},
      {R"({"params":{"id":4,"a":)" + deep + "}}", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 149"},
      {"[" + deep + R"(,{"id":5}])", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 129"},
      {R"({"id":6,"params":)" + deep + "} x", "-32700 null invalid JSON: recursion limit exceeded at line 1 column 145"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.line, any), c.want) << c.line;
  // Without the shape's leave, such a line is a parse error with no id.
  EXPECT_EQ(outcome(cases[0].line, Shape{}), "-32700 null invalid JSON: recursion limit exceeded at line 1 column 178");
  EXPECT_EQ(outcome(cases[3].line, Shape{}), "-32700 null invalid JSON: number out of range at line 1 column 23");
}

}  // namespace
}  // namespace qv::json::rpc
