/*
 * Pins the words a verdict may show: a table covers verdict_view as a whole, and direct cases
 * cover the note's cut, verdict_text, check_name and label, with near misses that must fall back.
 */
#include "quorvel-mcp/tools/views/verdict_view.h"

#include <gtest/gtest.h>

#include <string>

#include "quorvel-mcp/tools/views/testdata/fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(VerdictView, Table) {
  testing::expect_table("tools/views/testdata/verdict_view.json", "verdict", "view",
                        [](const json::Value& v) { return verdict_view(v); });
}

TEST(VerdictView, LongNoteIsCut) {
  // The note is one-byte characters, so the cut lands on exactly 2048.
  const auto view = verdict_view(json::Object{{"note", std::string(5000, 'n')}});
  EXPECT_EQ(view.find("note")->as_string().size(), 2048u);
}

TEST(VerdictText, KeepsOnlyEarnedWords) {
  const std::string detail = "Not robust \u00b7 3 of 9 checks fail" + std::string(3000, '!');
  // A trailing space, a missing letter or a lower-case start falls back to "Not validated". A
  // newline after "Not robust" counts as its tail, so it is kept, but as a visible escape.
  struct Case {
    std::optional<std::string_view> in;
    std::string out;
  } cases[] = {
      {"Not robust", "Not robust"},
      {"Robust", "Robust"},
      {"Not proven yet", "Not proven yet"},
      {"Robust ", "Not validated"},
      {"Not robus", "Not validated"},
      {"not robust at all", "Not validated"},
      {std::nullopt, "Not validated"},
      {"Not robust\n", "Not robust\\u{000a}"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_text(c.in), c.out) << (c.in ? *c.in : "none");
  const std::string cut = verdict_text(detail);
  EXPECT_EQ(cut.size(), 2048u);
  EXPECT_TRUE(cut.starts_with("Not robust \u00b7 3 of 9"));
}

TEST(CheckName, ExactNamesOnly) {
  EXPECT_EQ(check_name("Monte Carlo luck check"), "Monte Carlo luck check");
  EXPECT_EQ(check_name("Journal integrity"), "Journal integrity");
  EXPECT_EQ(check_name("walk-forward"), "other");
  EXPECT_EQ(check_name(std::nullopt), "other");
}

TEST(Label, AnythingElseIsNotValidated) {
  EXPECT_EQ(label(json::Object{{"label", "Not proven yet"}}), "Not proven yet");
  // "Not validated" is not among the earned labels; it comes back through the fallback, as the
  // number and the bare string do.
  EXPECT_EQ(label(json::Object{{"label", "Not validated"}}), "Not validated");
  EXPECT_EQ(label(json::Object{{"label", 1}}), "Not validated");
  EXPECT_EQ(label(json::Value("Robust")), "Not validated");
}

}  // namespace
}  // namespace qv::mcp::tools
