/*
 * Pins the exact wording and shape that confirmation errors take on their way to the agent. Two
 * helpers build the input: a refusal with the generic words, a code and an engine text, and a list
 * of asset rows. The tests feed these to dc_error, which swaps words by kind and code, and to
 * confirm_error, which also replaces or drops the engine's text and sets the next hint. Many
 * checks compare whole sentences, so a change of wording must be made here too.
 */
#include "quorvel-mcp/errors/confirm_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"

namespace qv::mcp::tools {
namespace {

// Message and fix equal kOther in engine_error_map.cc, so a test can tell whether a refusal was
// reworded or kept the generic words.
ToolError engine_refusal(std::string kind, json::Value code) {
  ToolError e = ToolError::make(std::move(kind), "The Quorvel engine refused the call.",
                                "Read untrusted_text for the engine's reason.");
  e.untrusted_text = "engine words";
  return std::move(e).with("code", std::move(code));
}

json::Value assets(int n) {
  json::Array out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(json::Object{{"symbol", "S" + std::to_string(i)}, {"gap_from", "2024-01-02"}, {"gap_to", "2024-01-05"}});
  }
  return out;
}

TEST(DcError, Wording) {
  // The kind is an ordinary one here; the integer code -32601 alone turns it into
  // confirm_unavailable.
  const auto missing = dc_error(engine_refusal("engine_error", -32601));
  EXPECT_EQ(missing.kind, "confirm_unavailable");
  EXPECT_EQ(missing.message, "This version of Quorvel cannot run Confirm.");
  EXPECT_EQ(missing.fix, "Update Quorvel to use Confirm.");
  EXPECT_EQ(missing.to_json().find("next")->is_null(), true);

  const auto engine_project = dc_error(engine_refusal("project_changed", -32002));
  EXPECT_EQ(engine_project.message,
            "This idea's Confirm shot belongs to a project that is not open now. The shot and its grade are kept.");
  // An error of the same kind is reworded only with the integer code -32002. Another code, the
  // same number as a double, or no code at all (the null entry) keeps the message "m".
  for (const json::Value& code : {json::Value(-32003), json::Value(-32002.0), json::Value()}) {
    ToolError own = ToolError::make("project_changed", "m", "f");
    if (!code.is_null()) own = std::move(own).with("code", code);
    EXPECT_EQ(dc_error(own).message, "m");
  }

  const auto closed = dc_error(engine_refusal("idea_closed", -32070));
  EXPECT_EQ(closed.message, "This idea already had its shot, so it takes no more tries.");
  EXPECT_EQ(closed.untrusted_text, "engine words");  // only confirm_error drops it
  EXPECT_EQ(dc_error(engine_refusal("busy", 1)).message, "The Quorvel engine refused the call.");
}

TEST(ConfirmError, OffGridListsAssets) {
  // Ten assets are listed at most: 12 give ten rows plus "and 2 more", so 11 lines, while exactly
  // 10 give no closing line.
  struct Case {
    int assets;
    std::size_t lines;
    std::string last;
  } cases[] = {{12, 11, "and 2 more"}, {10, 10, "S9: no bars from 2024-01-02 to 2024-01-05"},
               {1, 1, "S0: no bars from 2024-01-02 to 2024-01-05"}};
  for (const auto& c : cases) {
    ToolError e = engine_refusal("off_grid", -32073);
    e.notes.off_grid_assets = assets(c.assets);
    const auto out = confirm_wait::confirm_error(e);
    ASSERT_TRUE(out.untrusted_text) << c.assets;
    const std::string& text = *out.untrusted_text;
    // Lines are joined without a trailing newline, so 11 lines hold 10 newlines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.lines);
    EXPECT_TRUE(text.ends_with(c.last)) << text;
    const std::string& why = out.next->find("why")->as_string();
    EXPECT_NE(why.find(c.assets == 1 ? "1 asset misses" : std::to_string(c.assets) + " assets miss"), std::string::npos);
    // The raw list is cleared once its rows have been turned into text.
    EXPECT_FALSE(out.notes.off_grid_assets);
  }
}

TEST(ConfirmError, OffGridWithoutAUsableListHasNoTextAndNoHint) {
  json::Value lacking = assets(3);
  // The third row has no gap_to, and this one bad row discards the whole list, the two good rows
  // included.
  lacking.as_array()[2] = json::Object{{"symbol", "S2"}, {"gap_from", "x"}};
  for (const json::Value& list : {lacking, json::Value(json::Array{}), json::Value("S1")}) {
    ToolError e = engine_refusal("off_grid", -32073);
    e.notes.off_grid_assets = list;
    const auto out = confirm_wait::confirm_error(e);
    EXPECT_FALSE(out.untrusted_text);
    EXPECT_TRUE(out.to_json().find("next")->is_null());
  }
}

TEST(ConfirmError, OffGridCutsEachValue) {
  ToolError e = engine_refusal("off_grid", -32073);
  e.notes.off_grid_assets =
      json::Array{json::Object{{"symbol", std::string(200, 's') + "\n"}, {"gap_from", "a\u202e"}, {"gap_to", "b"}}};
  const auto out = confirm_wait::confirm_error(e);
  // A value is cut to 96 characters, 93 of its own and three dots, which also removes the newline
  // at its end. The text-direction character is shown as a visible escape.
  EXPECT_EQ(*out.untrusted_text, std::string(93, 's') + "...: no bars from a\\u{202e} to b");
}

TEST(ConfirmError, MacSentenceAndEngineTextDropped) {
  const auto mac = confirm_wait::confirm_error(engine_refusal("confirm_not_on_mac", -32072));
  EXPECT_EQ(mac.untrusted_text, "Confirm does not run on a Mac in this release. No shot was used.");
  EXPECT_EQ(mac.message, "The Quorvel engine refused the call.");
  EXPECT_EQ(mac.to_json().find("next")->find("step")->as_string(), "stop");
  EXPECT_FALSE(confirm_wait::confirm_error(engine_refusal("busy", 1)).untrusted_text);
}

TEST(ConfirmError, BlockSizeHint) {
  ToolError e = engine_refusal("block_too_coarse", -32074);
  e.notes.bars_known = true;
  e.notes.step_bars = 12;
  e.notes.hold_bars = 5;
  // The advised block is twice the step, 2 x 12 = 24; the hold of 5 is only quoted.
  const std::string why = confirm_wait::confirm_error(e).next->find("why")->as_string();
  EXPECT_NE(why.find("a median of 5 bars"), std::string::npos);
  EXPECT_NE(why.find("only every 12 bars"), std::string::npos);
  EXPECT_NE(why.find("at least 24 bars"), std::string::npos);

  e.notes.step_bars = UINT64_MAX;
  e.notes.hold_bars = 1;
  EXPECT_NE(confirm_wait::confirm_error(e).next->find("why")->as_string().find("at least 36893488147419103230 bars"),
            std::string::npos);

  // Without known bar counts no hint is set on the error itself, yet to_json still supplies a next
  // step for this kind.
  e.notes = EngineNotes{};
  const auto fallback = confirm_wait::confirm_error(e);
  EXPECT_FALSE(fallback.next);
  EXPECT_EQ(fallback.to_json().find("next")->find("step")->as_string(), "rebalance_slower");
}

TEST(MethodMissing, KindOrIntegerCode) {
  EXPECT_TRUE(method_missing(ToolError::make("method_not_found", "", "")));
  EXPECT_TRUE(method_missing(ToolError::make("x", "", "").with("code", -32601)));
  EXPECT_FALSE(method_missing(ToolError::make("method_not_allowed", "", "")));
  EXPECT_FALSE(method_missing(ToolError::make("x", "", "").with("code", -32601.0)));
  EXPECT_FALSE(method_missing(ToolError::make("x", "", "").with("code", "-32601")));
  EXPECT_FALSE(method_missing(ToolError::make("x", "", "")));
}

TEST(Twice, ExactForEveryCount) {
  EXPECT_EQ(twice(0), "0");
  EXPECT_EQ(twice(5), "10");
  // Doubling 2^63 gives 2^64, the first result that no longer fits in 64 bits.
  EXPECT_EQ(twice(9223372036854775808ULL), "18446744073709551616");
  EXPECT_EQ(twice(UINT64_MAX), "36893488147419103230");
}

}  // namespace
}  // namespace qv::mcp::tools
