/*
 * Feeds inline JSON to from_json and checks either the fields it read or the exact text of the
 * refusal. Accepted documents are inspected through s->rule() or s->allocation() after an ASSERT,
 * so a failed read stops the test before the missing strategy is dereferenced. Refused ones go
 * through parse_error, which reduces the result to one comparable string. The tests share no state
 * and can run in any order.
 */
#include "qv-strategy/reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-strategy/canonical.h"

namespace qv::ir {
namespace {

// A document that is read yields "(read)", so a wrongly accepted one shows up as a plain string
// mismatch instead of an access to an error that isn't there.
std::string parse_error(std::string_view text) {
  auto s = from_json(text);
  if (s) return "(read)";
  return s.error().text();
}

TEST(Reader, DefaultsOfAMinimalRuleStrategy) {
  auto s = from_json(R"({"kind":"rule","name":"n","symbols":[]})");
  ASSERT_TRUE(s) << s.error().text();
  const RuleStrategy& r = *s->rule();
  EXPECT_FALSE(r.long_entry || r.long_exit || r.short_entry || r.short_exit);
  EXPECT_EQ(r.sizing.kind, "fixed_fraction");
  EXPECT_EQ(r.sizing.fraction, 1.0);
  EXPECT_EQ(r.sizing.target_vol, 0.1);
  EXPECT_EQ(r.sizing.window, 20);
  EXPECT_EQ(r.sizing.max_leverage, 1.0);
  EXPECT_EQ(r.periods_per_year, 252);
  EXPECT_EQ(r.description, "");
  EXPECT_FALSE(r.stops.stop_loss || r.stops.take_profit || r.stops.trailing_stop);
}

// Each row matches the whole message, so wording and Python-style rendering (False, None, 20.0)
// are part of what is fixed here. Changing a message in the reader means changing its row.
TEST(Reader, RefusalsNameTheirPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([1])", "strategy must be a JSON object"},
      {R"({"kind":"rule","name":"n","symbols":[],"ir_version":false})", "unsupported ir_version False; this build reads 1"},
      {R"({"kind":"rule","name":"n","symbols":[],"ir_version":null})", "unsupported ir_version None; this build reads 1"},
      {R"({"kind":"Rule","name":"n"})", "unknown strategy kind 'Rule'"},
      {R"({"kind":3,"name":"n"})", "unknown strategy kind 3"},
      {R"({"name":"n"})", "strategy: missing 'kind'"},
      {R"({"kind":"rule","name":"n","symbols":[],"periods_per_year":"252"})", "strategy: 'periods_per_year' must be a number"},
      {R"({"kind":"rule","name":"n","symbols":[],"sizing":{"window":"x"}})", "sizing: 'window' must be a number"},
      {R"({"kind":"rule","name":"n","symbols":[],"sizing":null})", "sizing must be a JSON object"},
      {R"({"kind":"rule","name":"n","symbols":[],"stops":{"stop_loss":true}})", "stops: 'stop_loss' must be a number"},
      {R"({"kind":"rule","name":"n","symbols":[],"long_entry":{"lhs":{"indicator":"sma","window":20.0},"op":">","rhs":{"kind":"const","value":1}}})",
       "indicator ref: 'window' must be an integer, got 20.0"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"asset","ticker":"A"},"rebalance":5.0})",
       "allocation strategy: 'rebalance' must be one of bar, weekly, monthly or an integer, got 5.0"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"asset","ticker":"A"},"rebalance":true})",
       "allocation strategy: 'rebalance' must be one of bar, weekly, monthly or an integer, got True"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"weight-equal","children":{}}})", "node: 'children' must be a list"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"weight-equal","children":[{"kind":"asset","ticker":"A"},{"kind":"asset","ticker":"B"},{"kind":"weights"}]}})",
       "unknown node kind 'weights'"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"weight-vol"}})", "weight-vol: missing 'window'"},
      {R"({"kind":"allocation","name":"n","root":{"kind":"group","name":null}})", "group: 'name' must be a string"},
      {R"({"kind":"rule","name":"n","symbols":[]} x)", "invalid JSON: Extra data at byte 40"},
  };
  // Streaming the input identifies the failing row, and EXPECT lets the remaining rows still run.
  for (auto [text, message] : cases) EXPECT_EQ(parse_error(text), message) << text;
}

// Whole-valued and fractional floats are accepted for ir_version, periods_per_year and the sizing
// window, whereas an indicator's window refuses 20.0 in the table above.
TEST(Reader, PythonNumberSemantics) {
  auto s = from_json(
      R"({"kind":"rule","name":"n","symbols":[],"ir_version":1.0,"periods_per_year":252.9,"sizing":{"window":20.0},)"
      R"("stops":{"stop_loss":5,"take_profit":0.05,"trailing_stop":null},)"
      R"("long_entry":{"lhs":{"indicator":"price"},"op":">","rhs":{"kind":"const","value":true}}})");
  ASSERT_TRUE(s) << s.error().text();
  const RuleStrategy& r = *s->rule();
  EXPECT_EQ(r.periods_per_year, 252);
  EXPECT_EQ(r.sizing.window, 20);
  // Stops keep the number type they were written with: 5 is held as an integer and 0.05 as a
  // double. std::get throws on the other alternative, so these lines check the type as well as the
  // value.
  EXPECT_EQ(std::get<std::int64_t>(*r.stops.stop_loss), 5);
  EXPECT_EQ(std::get<double>(*r.stops.take_profit), 0.05);
  EXPECT_FALSE(r.stops.trailing_stop);
  const auto& cmp = std::get<Condition::Compare>(r.long_entry->v);
  EXPECT_EQ(std::get<Operand::Const>(cmp.rhs.v).value, 1.0);
  EXPECT_EQ(cmp.lhs.ind()->indicator, "price");

  // A rebalance of -1 is read as it stands, because range is not a matter of shape or type.
  auto every = from_json(R"({"kind":"allocation","name":"n","root":{"kind":"asset","ticker":"A"},"rebalance":-1})");
  ASSERT_TRUE(every);
  EXPECT_EQ(std::get<std::int64_t>(every->allocation()->rebalance), -1);
}

// The "kind":"const" entry has no effect under 'by': the object is still read through its
// indicator and window.
TEST(Reader, FilterByIsAlwaysAnIndicatorReference) {
  auto s = from_json(R"({"kind":"allocation","name":"n","root":{"kind":"filter","select":"top","count":1,)"
                     R"("by":{"kind":"const","indicator":"sma","window":5},"children":[{"kind":"asset","ticker":"A"}]}})");
  ASSERT_TRUE(s) << s.error().text();
  const auto& f = std::get<Node::Filter>(s->allocation()->root.v);
  ASSERT_TRUE(f.by);
  EXPECT_EQ(f.by->indicator, "sma");
  EXPECT_EQ(f.by->window, 5);
}

TEST(Reader, NestingIsBoundedBeforeParsing) {
  // At exactly 400 levels the depth check passes, so the refusal comes from the later shape check.
  std::string ok = std::string(400, '[') + std::string(400, ']');
  EXPECT_EQ(parse_error(ok), "strategy must be a JSON object");
  std::string deep = std::string(401, '[');  // malformed as well: the depth is reported first
  EXPECT_EQ(parse_error(deep), "JSON nests deeper than 400 levels");
  // Brackets inside strings do not count.
  std::string quoted = R"({"kind":"rule","name":")" + std::string(500, '[') + R"(","symbols":[]})";
  // The 500 brackets would exceed the limit if string contents were counted.
  EXPECT_TRUE(from_json(quoted));
}

TEST(Reader, BareMinusZeroIsTheIntegerZero) {
  auto s = from_json(R"({"kind":"rule","name":"-0","symbols":[],"stops":{"stop_loss":-0,"take_profit":-0.0}})");
  ASSERT_TRUE(s) << s.error().text();
  const auto& st = s->rule()->stops;
  EXPECT_EQ(std::get<std::int64_t>(*st.stop_loss), 0);
  // An equality test can't tell -0.0 from 0.0, so the sign bit is checked to show that the float
  // form keeps its sign.
  EXPECT_TRUE(std::signbit(std::get<double>(*st.take_profit)));
  EXPECT_EQ(s->rule()->name, "-0");
}

}  // namespace
}  // namespace qv::ir
