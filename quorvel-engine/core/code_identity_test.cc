/*
 * Pins down the canonical text, the identity hashed from it and the refusals, by comparing exact
 * strings. One test covers how values are written, one that member order does not count while
 * content does, and one the limits with their error messages. Parameters come mostly from JSON
 * text through the reader, and are built directly where a case needs a particular double or a very
 * long string.
 */
#include "quorvel-engine/core/code_identity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-json/reader.h"

namespace qv::code_identity {
namespace {

json::Object obj(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v->as_object();
}

// A refusal comes back as text with an `error: ` prefix, so a failed comparison shows the reason.
std::string text_of(const json::Object& params, const std::map<std::string, std::string>& pins = {},
                    const std::optional<json::Object>& grid = std::nullopt) {
  auto t = canonical_text(pins, "run", params, grid);
  return t ? *t : "error: " + t.error();
}

TEST(CodeIdentity, CanonicalTextOfValues) {
  struct Case {
    json::Object params;
    std::string params_text;
  } cases[] = {
      {obj(R"({"a":2.0})"), R"({"a":2})"},
      {obj(R"({"a":0.5})"), R"({"a":5e-1})"},
      {obj(R"({"a":1.5})"), R"({"a":1.5e0})"},
      {obj(R"({"a":1e300})"), R"({"a":1e300})"},
      {obj(R"({"a":-0.0})"), R"({"a":0})"},
      {obj(R"({"a":-3.0})"), R"({"a":-3})"},
      {json::Object{{"a", std::ldexp(1.0, 70)}}, R"({"a":1.1805916207174113e21})"},
      {obj(R"({"b":[true,null,"x\"\\\n\u0001/é"],"a":{"z":1,"y":-2}})"),
       R"({"a":{"y":-2,"z":1},"b":[true,null,"x\"\\\n\u0001/é"]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(c.params), R"({"entry":"run","grid":null,"params":)" + c.params_text + R"(,"pins":{}})");
}

TEST(CodeIdentity, EqualInputsInAnyOrderGiveOneIdentity) {
  std::map<std::string, std::string> pins{{"b.py", std::string(64, 'b')}, {"a.py", std::string(64, 'a')}};
  auto one = code_id(pins, "run", obj(R"({"x":1,"y":[1,2]})"), obj(R"({"g":[1],"h":[2]})"));
  // The members are swapped in both objects, and x is 1.0 here against 1 above.
  auto two = code_id(pins, "run", obj(R"({"y":[1,2],"x":1.0})"), obj(R"({"h":[2],"g":[1]})"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  // 7 characters of `sha256:` plus 64 hex digits.
  EXPECT_EQ(one->size(), 71u);
  EXPECT_EQ(one->substr(0, 7), "sha256:");
  EXPECT_NE(*one, *code_id(pins, "run", obj(R"({"x":2})"), obj(R"({"g":[1],"h":[2]})")));
  // An absent grid is written as null, so it differs from a grid with members.
  EXPECT_NE(*one, *code_id(pins, "run", obj(R"({"x":1,"y":[1,2]})"), std::nullopt));
  EXPECT_EQ(text_of(obj("{}"), pins), R"({"entry":"run","grid":null,"params":{},"pins":{"a.py":")" +
                                          std::string(64, 'a') + R"(","b.py":")" + std::string(64, 'b') + R"("}})");
}

TEST(CodeIdentity, Refusals) {
  // Puts a number inside that many arrays. With 62, the canonical text nests 64 containers (the
  // outer object, params and the arrays), which equals kMaxLevel; 63 goes one past it.
  auto nested = [](int arrays) {
    std::string t = "5";
    for (int i = 0; i < arrays; ++i) t = "[" + t + "]";
    return obj(R"({"a":)" + t + "}");
  };
  EXPECT_TRUE(code_id({}, "run", nested(62), std::nullopt).has_value());
  EXPECT_EQ(code_id({}, "run", nested(63), std::nullopt).error(), "the parameters nest too deep");
  json::Object inf{{"a", std::numeric_limits<double>::infinity()}};
  json::Object nan{{"a", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(code_id({}, "run", inf, std::nullopt).error(), "a parameter is not a finite number");
  EXPECT_EQ(code_id({}, "run", nan, std::nullopt).error(), "a parameter is not a finite number");
  // 24 characters more than kMaxText, so this string alone passes the limit.
  json::Object big{{"a", std::string(1'048'600, 'x')}};
  EXPECT_EQ(code_id({}, "run", big, std::nullopt).error(), "the parameters are too large");

  const std::string good(64, '0');
  struct Pin {
    std::string path, hash, error;
  } pins[] = {
      {"src/./a.py", good, R"(bad module pin: not a canonical project-relative path: "src/./a.py")"},
      {"/a.py", good, R"(bad module pin: not a canonical project-relative path: "/a.py")"},
      {"a//b.py", good, R"(bad module pin: not a canonical project-relative path: "a//b.py")"},
      {"a\\b.py", good, R"(bad module pin: not a canonical project-relative path: "a\\b.py")"},
      {"../a.py", good, R"(bad module pin: not a canonical project-relative path: "../a.py")"},
      {"a.py", std::string(64, 'A'), R"(bad module pin: not a lowercase sha256 hex: "a.py")"},
      {"a.py", std::string(63, '0'), R"(bad module pin: not a lowercase sha256 hex: "a.py")"},
  };
  for (const auto& p : pins)
    EXPECT_EQ(code_id({{p.path, p.hash}}, "run", {}, std::nullopt).error(), p.error) << p.path;
  std::map<std::string, std::string> many;
  // m0.py to m4000.py make 4001 different names, one more than kMaxPins.
  for (int i = 0; i < 4001; ++i) many["m" + std::to_string(i) + ".py"] = good;
  EXPECT_EQ(code_id(many, "run", {}, std::nullopt).error(), "bad module pin: more than 4000 pins");
}

}  // namespace
}  // namespace qv::code_identity
