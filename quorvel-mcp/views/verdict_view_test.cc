/*
 * Exercises the verdict words, the verdict and seal views, and the field readers and lesson lookup
 * that go with them. A stored table covers verdict_view broadly; the tests written out here pin
 * exact matching, the fallbacks for wrong types, and the cutting and escaping of text.
 */
#include "quorvel-mcp/views/verdict_view.h"

#include <gtest/gtest.h>

#include <string>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/hints/next_texts.h"
#include "quorvel-mcp/views/seal_view.h"
#include "quorvel-mcp/views/testdata/views_fixture.h"

namespace qv::mcp::tools {
namespace {

TEST(VerdictView, Table) {
  testing::expect_table("views/testdata/verdict_view.json", "verdict", "view",
                        [](const json::Value& v) { return verdict_view(v); });
}

TEST(VerdictView, LongNoteIsCut) {
  const auto view = verdict_view(json::Object{{"note", std::string(5000, 'n')}});
  // Exactly 2048, so any mark the cut adds counts toward the limit.
  EXPECT_EQ(view.find("note")->as_string().size(), 2048u);
}

TEST(VerdictText, KeepsOnlyEarnedWords) {
  const std::string detail = "Not robust \u00b7 3 of 9 checks fail" + std::string(3000, '!');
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
  // The near misses, such as a trailing space or a missing letter, lose the label; a newline after
  // "Not robust" is kept in escaped form.
  for (const auto& c : cases) EXPECT_EQ(verdict_text(c.in), c.out) << (c.in ? *c.in : "none");
  const std::string cut = verdict_text(detail);
  EXPECT_EQ(cut.size(), 2048u);
  EXPECT_TRUE(cut.starts_with("Not robust \u00b7 3 of 9"));
}

TEST(CheckName, ExactNamesOnly) {
  EXPECT_EQ(check_name("Monte Carlo luck check"), "Monte Carlo luck check");
  EXPECT_EQ(check_name("Journal integrity"), "Journal integrity");
  // Case matters: "Walk-forward" is a known name and this is not.
  EXPECT_EQ(check_name("walk-forward"), "other");
  EXPECT_EQ(check_name(std::nullopt), "other");
}

TEST(Label, AnythingElseIsNotValidated) {
  EXPECT_EQ(label(json::Object{{"label", "Not proven yet"}}), "Not proven yet");
  EXPECT_EQ(label(json::Object{{"label", "Not validated"}}), "Not validated");
  EXPECT_EQ(label(json::Object{{"label", 1}}), "Not validated");
  // A bare string has no label member, even when its text is a label.
  EXPECT_EQ(label(json::Value("Robust")), "Not validated");
}

// Dereferences without a check, so text must be valid JSON.
json::Value parse(std::string_view text) { return *json::read(text); }

TEST(VerdictView, OfNothingAndOfANotRobustRun) {
  // A null verdict still yields all 13 members. imported and robust are derived by the view and so
  // are false, while validated is read from the input and so is null.
  EXPECT_EQ(json::write(verdict_view(json::Value())),
            R"({"checks":null,"failed":[],"fails":null,"imported":false,"label":"Not validated","note":null,)"
            R"("robust":false,"run_id":null,"text":"Not validated","times_validated":null,"validated":null,)"
            R"("warned":[],"warns":null})");
  // Each odd member tests one fallback: fails is absent, failed holds a number and a lower-case
  // name, and times_validated is a float.
  const json::Value v = verdict_view(parse(
      R"({"label":"Not robust","checks":9,"failed":[4,"Walk-forward","walk-forward"],"times_validated":2.0,)"
      R"("validated":true,"note":"Imported, not checked on this machine: run it again in Quorvel to validate it here."})"));
  // The absent fails counts as 0 in the sentence, yet its own member stays null.
  EXPECT_EQ(v.find("text")->as_string(), "Not robust \u00B7 0 of 9 checks fail");
  EXPECT_TRUE(v.find("fails")->is_null());
  EXPECT_EQ(v.find("checks")->as_int64(), 9);
  EXPECT_EQ(*v.find("failed"), parse(R"(["other","Walk-forward","other"])"));
  EXPECT_TRUE(v.find("times_validated")->is_null());
  EXPECT_TRUE(v.find("imported")->as_bool());
  EXPECT_TRUE(v.find("validated")->as_bool());
  for (std::string_view label : {"robust", "Robust ", "Maybe"}) {
    EXPECT_EQ(verdict_view(json::Object{{"label", label}}).find("label")->as_string(), "Not validated");
  }
  EXPECT_TRUE(verdict_view(json::Object{{"label", "Robust"}}).find("robust")->as_bool());
}

TEST(VerdictView, VerdictTexts) {
  EXPECT_EQ(verdict_text("Not robust"), "Not robust");
  EXPECT_EQ(verdict_text("Not robust · 1 of 2\n"), "Not robust · 1 of 2\\u{000a}");
  EXPECT_EQ(verdict_text("Robust"), "Robust");
  EXPECT_EQ(verdict_text("Not proven yet"), "Not proven yet");
  EXPECT_EQ(verdict_text("Not robus"), "Not validated");
  EXPECT_EQ(verdict_text(std::nullopt), "Not validated");
}

TEST(VerdictView, Fields) {
  const json::Value v = parse(R"({"id":")" + std::string(32, 'a') + R"(","up":")" + std::string(32, 'A') +
                              R"(","n":5,"d1":"2024-01-02T03:04:05.123+00:00","d2":"2024-01-02 03:04:05","d3":"",)"
                              R"("d4":"2024/01/02","d5":"2024-01-02 UTC","d6":")" + std::string(41, '1') + R"("})");
  EXPECT_EQ(id_field(v, "id"), json::Value(std::string(32, 'a')));
  // An id is 32 lower-case hex digits; the upper-case one, the number and the missing member all
  // read as null.
  for (const char* m : {"up", "n", "missing"}) EXPECT_TRUE(id_field(v, m).is_null()) << m;
  EXPECT_TRUE(id_field(json::Value(5), "id").is_null());
  for (const char* m : {"d1", "d2", "d3"}) EXPECT_EQ(date_field(v, m), *v.find(m)) << m;
  // Slashes, a zone word, a run of 41 digits and a number are refused with null.
  for (const char* m : {"d4", "d5", "d6", "n"}) EXPECT_TRUE(date_field(v, m).is_null()) << m;
}

TEST(VerdictView, Seals) {
  auto level = [](std::string_view seal) { return seal_view(parse(seal)).find("level")->as_string(); };
  EXPECT_EQ(level("null"), "not_sealed");
  EXPECT_EQ(level(R"({"level":"sealed"})"), "sealed");
  EXPECT_EQ(level(R"({"level":"sealed","breaks":["headless"]})"), "not_sealed");
  EXPECT_EQ(level(R"({"level":"Sealed","breaks":[]})"), "not_sealed");
  // A string where a list belongs becomes one "other", even if the string is a known reason.
  EXPECT_EQ(*seal_view(parse(R"({"level":"sealed","breaks":"headless"})")).find("breaks"), parse(R"(["other"])"));
  const json::Value full = seal_view(parse(R"({"level":"sealed","breaks":[],"asserted_by":"harness","note":"x"})"));
  EXPECT_EQ(full.find("asserted_by")->as_string(), "harness");
  // The input's note "x" is replaced by the view's own.
  EXPECT_TRUE(full.find("note")->as_string().starts_with("Sealed means Quorvel kept"));
  // Fifteen known reasons with one unknown word at index 1: the result is cut to ten and the
  // unknown word keeps its place as "other".
  json::Array fifteen(15, json::Value("tail_tested"));
  fifteen[1] = "nope";
  const json::Value many = seal_view(json::Object{{"breaks", fifteen}, {"level", "sealed"}});
  ASSERT_EQ(many.find("breaks")->as_array().size(), 10u);
  EXPECT_EQ(many.find("breaks")->as_array()[1].as_string(), "other");
  EXPECT_TRUE(seal_view(parse(R"({"asserted_by":"Harness","level":"sealed"})")).find("asserted_by")->is_null());
}

TEST(VerdictView, CheckLessons) {
  EXPECT_EQ(next::check_lesson("Deflated Sharpe"), "glossary/deflated-sharpe-ratio");
  EXPECT_EQ(next::check_lesson("Walk-forward"), "glossary/walk-forward-analysis");
  // The lookup may return nothing: this name has no lesson, and the next one fails on case.
  EXPECT_FALSE(next::check_lesson("Returns files"));
  EXPECT_FALSE(next::check_lesson("deflated sharpe"));
}

}  // namespace
}  // namespace qv::mcp::tools
