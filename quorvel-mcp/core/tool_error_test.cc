/*
 * Covers both error types: the JSON the agent receives from a ToolError, and how an EngineError is
 * read from a reply or made locally. Most checks compare whole compact text, so member order and
 * absent members are tested along with the values.
 */
#include "quorvel-mcp/core/tool_error.h"

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/core/engine_error.h"

namespace qv::mcp {
namespace {

// Takes the result without a check, so the text passed in must be valid JSON.
json::Value parse(std::string_view text) { return *json::read(text); }

TEST(ToolError, JsonFormIsSortedWithTheKindsDefaultHint) {
  const auto e = ToolError::make("no_project", "No project is open.", "Open one.");
  EXPECT_EQ(json::write(e.to_json()),
            R"({"error":{"fix":"Open one.","kind":"no_project","message":"No project is open."},)"
            R"("next":{"lesson":null,"step":"open_project","tool":"lab_open_project","why":"Open a project folder )"
            R"(first: Quorvel keeps every trial in that folder's journal. Pass data_path too: the reply then holds )"
            R"(the data check."},"ok":false})");
}

TEST(ToolError, ChosenHintWinsAndKindsWithoutHintShowNull) {
  auto chosen = ToolError::make("no_project", "m", "f");
  // The kind has a default hint of its own, which shows that the chosen one takes precedence.
  chosen.next = json::Value("mine");
  EXPECT_EQ(*chosen.to_json().find("next"), json::Value("mine"));
  for (const char* kind : {"off_grid", "io_error", "invalid_params"}) {
    // The member next is still there for these kinds, as null.
    EXPECT_TRUE(ToolError::make(kind, "m", "f").to_json().find("next")->is_null()) << kind;
  }
}

TEST(ToolError, LessonLinksStartAtTheLessonSite) {
  // The value is copied out here, because the object returned by to_json is gone at the end of the
  // statement.
  const auto hint = *ToolError::make("slice_spent", "m", "f").to_json().find("next");
  EXPECT_EQ(hint.find("lesson")->as_string(), "https://pelvane.com/reference/multiple-testing-in-strategy-research");
}

TEST(ToolError, UntrustedTextOnlyWhenPresentAndExtraMembersReplace) {
  auto e = ToolError::make("io_error", "m", "f");
  EXPECT_EQ(e.to_json().find("error")->find("untrusted_text"), nullptr);
  e.untrusted_text = "outside";
  // One name replaces a standard member and the other is new; code then sorts ahead of fix in the
  // text.
  e = std::move(e).with("message", "replaced").with("code", -32000);
  const auto error = *e.to_json().find("error");
  EXPECT_EQ(json::write(error), R"({"code":-32000,"fix":"f","kind":"io_error","message":"replaced",)"
                                R"("untrusted_text":"outside"})");
}

TEST(EngineErrorFromWire, ReadsLeniently) {
  struct Case {
    const char* wire;
    std::int64_t code;
    const char* kind;
    const char* message;
    const char* data;
  };
  // The first code is 2^63, one more than a signed 64-bit integer holds, and -1.5 is no integer,
  // so both become -32603. A kind of 7 is not text and gives "engine_error", whereas an empty kind
  // is text and is kept. The last reply is no object at all and leaves the defaults.
  const Case cases[] = {
      {R"({"code":9223372036854775808,"message":5})", -32603, "engine_error", "", "null"},
      {R"({"code":-32800,"message":"request cancelled","data":{"kind":"cancelled"}})", -32800, "cancelled",
       "request cancelled", R"({"kind":"cancelled"})"},
      {R"({"code":-1.5,"data":{"kind":7}})", -32603, "engine_error", "", R"({"kind":7})"},
      {R"({"code":-32001,"message":"m"})", -32001, "engine_error", "m", "null"},
      {R"({"code":12,"data":{"kind":""}})", 12, "", "", R"({"kind":""})"},
      {R"("not an object")", -32603, "engine_error", "", "null"},
  };
  for (const Case& c : cases) {
    const auto e = child::EngineError::from_wire(parse(c.wire));
    EXPECT_EQ(e.code, c.code) << c.wire;
    EXPECT_EQ(e.kind, c.kind) << c.wire;
    EXPECT_EQ(e.message, c.message) << c.wire;
    EXPECT_EQ(json::write(e.data), c.data) << c.wire;
  }
}

TEST(EngineErrorLocal, CarriesItsKindInData) {
  // The code is the field's default, as local sets none.
  const auto e = child::EngineError::local("engine_stopped", "gone");
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(json::write(e.data), R"({"kind":"engine_stopped"})");
}

}  // namespace
}  // namespace qv::mcp
