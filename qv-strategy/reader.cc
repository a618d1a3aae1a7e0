/*
 * Turns JSON text into a Strategy by recursive descent. from_json checks nesting on the raw text,
 * parses it and passes the value to strategy_from_value, which checks depth, version and kind
 * before the rule or allocation reader builds the record. Nodes read their conditions, and
 * conditions their operands, through the field helpers. A helper returns either a value or a
 * finished message, and the first failure ends the read, so the order in which members are read
 * decides which problem is reported. Keys that no reader looks up are ignored.
 */
#include "qv-strategy/reader.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "qv-json/pyfmt.h"
#include "qv-json/pyjson_reader.h"
#include "qv-strategy/json_number.h"
#include "qv-strategy/json_repr.h"

namespace qv::ir {

namespace {

using pyjson::PyJson;
using Kind = PyJson::Kind;
// Holds a value or the bare message text; strategy_from_value and from_json are where that text is
// wrapped in a StrategyError.
template <typename T>
using Read = std::expected<T, std::string>;
using Fail = std::unexpected<std::string>;

// Booleans do not count as numbers here: py_float and py_int accept them before asking, while stop
// refuses them.
bool is_number(const PyJson& v) { return v.kind() == Kind::Int || v.kind() == Kind::Float; }

// Field readers: `ctx` is the record's context word in the messages.
Read<const PyJson*> req(const PyJson& obj, std::string_view key, std::string_view ctx) {
  // The result points into `obj`, which must outlive it. A member that is present but null passes,
  // and is left to the type check that follows.
  const PyJson* v = obj.find(key);
  if (!v) return Fail(fmt::format("{}: missing '{}'", ctx, key));
  return v;
}

Read<std::string> string(const PyJson& v, std::string_view key, std::string_view ctx) {
  if (v.kind() != Kind::Str) return Fail(fmt::format("{}: '{}' must be a string", ctx, key));
  return v.as_str();
}

Read<std::string> req_string(const PyJson& obj, std::string_view key, std::string_view ctx) {
  auto v = req(obj, key, ctx);
  if (!v) return Fail(v.error());
  return string(**v, key, ctx);
}

// The fallback covers an absent key only; an explicit null reaches string() and is refused, unlike
// in opt_string.
Read<std::string> string_or(const PyJson& obj, std::string_view key, std::string_view ctx, std::string fallback) {
  const PyJson* v = obj.find(key);
  if (!v) return fallback;
  return string(*v, key, ctx);
}

// Absent and null both mean no value, but "" stays a present, empty string. The difference shows
// in the canonical text, and ScoreTerm::to_ref falls back on either.
Read<std::optional<std::string>> opt_string(const PyJson& obj, std::string_view key, std::string_view ctx) {
  const PyJson* v = obj.find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto s = string(*v, key, ctx);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Accepts booleans as Python's float() does, so true reads as 1.0, but refuses strings, even "5".
// Integers beyond 2^53 may round.
Read<double> py_float(const PyJson& v, std::string_view key, std::string_view ctx) {
  if (v.kind() == Kind::Bool) return v.as_bool() ? 1.0 : 0.0;
  if (!is_number(v)) return Fail(fmt::format("{}: '{}' must be a number", ctx, key));
  JsonNumber n = number_class(v);
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&n)) return static_cast<double>(*i);
  return std::get<double>(n);
}

Read<double> float_or(const PyJson& obj, std::string_view key, std::string_view ctx, double fallback) {
  const PyJson* v = obj.find(key);
  if (!v) return fallback;
  return py_float(*v, key, ctx);
}

// Converts as Python's int() does for numbers and booleans: 2.9 gives 2, -2.9 gives -2 and true
// gives 1. Unlike Python, a result outside int64 is an error.
Read<std::int64_t> py_int(const PyJson& v, std::string_view key, std::string_view ctx) {
  if (v.kind() == Kind::Bool) return v.as_bool() ? 1 : 0;
  // The key is quoted through repr because params() passes names taken from the input, which may
  // hold quotes or control characters.
  auto fail = [&] { return Fail(fmt::format("{}: {} must be a number", ctx, pyfmt::py_repr_str(key))); };
  if (!is_number(v)) return fail();
  JsonNumber n = number_class(v);
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  double d = 0;
  if (const auto* u = std::get_if<std::uint64_t>(&n)) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    // A value past INT64_MAX converts to at least 2^63, so the range check below refuses it.
    d = static_cast<double>(*u);
  } else {
    d = std::get<double>(n);
  }
  // This must precede the cast, whose result is undefined for such values. The range check alone
  // would let NaN through, since both of its comparisons are false for NaN.
  if (!std::isfinite(d)) return fail();
  double t = std::trunc(d);
  // [-2^63, 2^63): both bounds are exact doubles.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return fail();
  return static_cast<std::int64_t>(t);
}

// As in string_or, null is not absent: it goes to py_int and fails.
Read<std::int64_t> int_or(const PyJson& obj, std::string_view key, std::string_view ctx, std::int64_t fallback) {
  const PyJson* v = obj.find(key);
  if (!v) return fallback;
  return py_int(*v, key, ctx);
}

Read<std::int64_t> req_int(const PyJson& obj, std::string_view key, std::string_view ctx) {
  auto v = req(obj, key, ctx);
  if (!v) return Fail(v.error());
  return py_int(**v, key, ctx);
}

// An integer literal within int64 only, never a float or a boolean.
std::optional<std::int64_t> exact_int(const PyJson& v) {
  if (v.kind() != Kind::Int) return std::nullopt;
  JsonNumber n = number_class(v);
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  // number_class returns non-negative literals as unsigned, so an ordinary 14 takes this branch.
  // 9223372036854775808 does not fit and gives no value.
  if (const auto* u = std::get_if<std::uint64_t>(&n); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// Stricter than the other integer members: 14.0 and true are refused here, whereas `offset` goes
// through int_or and takes 14.0 as 14.
Read<std::optional<std::int64_t>> opt_window(const PyJson& obj, std::string_view ctx) {
  const PyJson* v = obj.find("window");
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  if (auto i = exact_int(*v)) return std::optional<std::int64_t>(*i);
  return Fail(fmt::format("{}: 'window' must be an integer, got {}", ctx, py_repr_of_json(*v)));
}

Read<Params> params(const PyJson& obj, std::string_view ctx) {
  const PyJson* v = obj.find("params");
  Params out;
  if (!v) return out;
  if (v->kind() != Kind::Object) return Fail(fmt::format("{} params must be a JSON object", ctx));
  for (const auto& [name, value] : v->as_object()) {
    auto i = py_int(value, name, ctx);
    if (!i) return Fail(i.error());
    // Should a name occur twice, the later value stays.
    out[name] = *i;
  }
  return out;
}

// Returns a pointer to avoid copying the list, so `obj` must outlive it. An absent key gives a
// shared empty list, which lets callers loop without a null check; an explicit null is refused.
Read<const std::vector<PyJson>*> array(const PyJson& obj, std::string_view key, std::string_view ctx) {
  static const std::vector<PyJson> kEmpty;
  const PyJson* v = obj.find(key);
  if (!v) return &kEmpty;
  if (v->kind() != Kind::Array) return Fail(fmt::format("{}: '{}' must be a list", ctx, key));
  return &v->as_array();
}

// Hands back the address of `v` itself, so a caller can check the type and bind the object in one
// QV_TRY without a copy.
Read<const PyJson*> obj(const PyJson& v, std::string_view ctx) {
  if (v.kind() != Kind::Object) return Fail(fmt::format("{} must be a JSON object", ctx));
  return &v;
}

// The object under `key`, an absent one read as empty.
Read<PyJson> sub_object(const PyJson& parent, std::string_view key, std::string_view ctx) {
  const PyJson* v = parent.find(key);
  // The empty object makes sizing() and stops() return their defaults. An explicit null does not
  // count as absent and fails the check below.
  if (!v) return PyJson::object();
  if (v->kind() != Kind::Object) return Fail(fmt::format("{} must be a JSON object", ctx));
  return *v;
}

// Evaluates `expr` once, returns its message from the enclosing function on failure, and otherwise
// moves the value into a new local `var`. It expands to several statements and also declares
// `var_r`, so it needs a braced block and a name not yet used in that scope. The enclosing
// function must return a Read type.
#define QV_TRY(var, expr)              \
  auto var##_r = (expr);               \
  if (!var##_r) return Fail(var##_r.error()); \
  auto var = std::move(*var##_r)

// Expects `o` to be an object already. It does not look at `kind`, by which operand_from_value has
// made its choice.
Read<IndicatorRef> indicator_ref(const PyJson& o, std::string_view ctx) {
  IndicatorRef r;
  QV_TRY(name, req_string(o, "indicator", ctx));
  r.indicator = std::move(name);
  QV_TRY(ticker, opt_string(o, "ticker", ctx));
  r.ticker = std::move(ticker);
  QV_TRY(window, opt_window(o, ctx));
  r.window = window;
  QV_TRY(offset, int_or(o, "offset", ctx, 0));
  r.offset = offset;
  QV_TRY(ps, params(o, ctx));
  r.params = std::move(ps);
  return r;
}

// The defaults 1.0, 0 and "zscore" repeat the initialisers of ScoreTerm in ir.h, so a change to
// one must be made in both.
Read<ScoreTerm> score_term(const PyJson& v) {
  constexpr std::string_view ctx = "score term";
  QV_TRY(o, obj(v, ctx));
  ScoreTerm t;
  QV_TRY(name, req_string(*o, "indicator", ctx));
  t.indicator = std::move(name);
  QV_TRY(weight, float_or(*o, "weight", ctx, 1.0));
  t.weight = weight;
  QV_TRY(window, opt_window(*o, ctx));
  t.window = window;
  QV_TRY(offset, int_or(*o, "offset", ctx, 0));
  t.offset = offset;
  QV_TRY(ticker, opt_string(*o, "ticker", ctx));
  t.ticker = std::move(ticker);
  QV_TRY(normalize, string_or(*o, "normalize", ctx, "zscore"));
  t.normalize = std::move(normalize);
  QV_TRY(ps, params(*o, ctx));
  t.params = std::move(ps);
  return t;
}

// An absent list reads as no children, and one bad child fails the whole list. The recursion
// through node_from_value has no limit of its own; strategy_from_value bounds it by checking the
// depth first.
Read<std::vector<Node>> children(const PyJson& o, std::string_view ctx) {
  QV_TRY(items, array(o, "children", ctx));
  std::vector<Node> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    QV_TRY(child, node_from_value(item));
    out.push_back(std::move(child));
  }
  return out;
}

// Absent `children` gives an `all` or `any` with no conditions rather than an error.
Read<std::vector<Condition>> conditions(const PyJson& o) {
  QV_TRY(items, array(o, "children", "condition"));
  std::vector<Condition> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    QV_TRY(child, condition_from_value(item));
    out.push_back(std::move(child));
  }
  return out;
}

// Each item wraps its node, as in {"weight":0.6,"node":{...}}. Weights are kept as read: neither
// their sign nor their sum is checked here.
Read<Node> weight_specified(const PyJson& o) {
  QV_TRY(items, array(o, "children", "weight-specified"));
  Node::WeightSpecified n;
  for (const auto& item : *items) {
    constexpr std::string_view ctx = "weight-specified child";
    QV_TRY(c, obj(item, ctx));
    QV_TRY(w, req(*c, "weight", ctx));
    QV_TRY(weight, py_float(*w, "weight", ctx));
    QV_TRY(nv, req(*c, "node", ctx));
    QV_TRY(child, node_from_value(*nv));
    n.children.push_back(WeightedNode{weight, std::move(child)});
  }
  return Node{std::move(n)};
}

// `kind` doubles as the context word, giving messages such as "weight-vol: missing 'window'". The
// window is read by py_int, so 20.0 is taken as 20, which an indicator's window would refuse.
Read<Node> vol_node(const PyJson& o, std::string_view kind, bool inverse) {
  QV_TRY(window, req_int(o, "window", kind));
  QV_TRY(kids, children(o, "node"));
  if (inverse) return Node{Node::WeightInverseVol{window, std::move(kids)}};
  return Node{Node::WeightVol{window, std::move(kids)}};
}

Read<Node> if_node(const PyJson& o) {
  QV_TRY(cv, req(o, "condition", "if"));
  QV_TRY(cond, condition_from_value(*cv));
  QV_TRY(tv, req(o, "then", "if"));
  QV_TRY(then, node_from_value(*tv));
  Node::If n{std::move(cond), Box<Node>(std::move(then)), std::nullopt};
  // A null `else` means the same as none, while `then` is required and a null there is refused as
  // a node.
  if (const PyJson* ev = o.find("else"); ev && !ev->is_null()) {
    QV_TRY(other, node_from_value(*ev));
    n.otherwise = Box<Node>(std::move(other));
  }
  return Node{std::move(n)};
}

Read<Node> filter_node(const PyJson& o) {
  constexpr std::string_view ctx = "filter";
  Node::Filter n;
  QV_TRY(select, req_string(o, "select", ctx));
  n.select = std::move(select);
  QV_TRY(count, req_int(o, "count", ctx));
  n.count = count;
  QV_TRY(kids, children(o, "node"));
  n.children = std::move(kids);
  if (const PyJson* bv = o.find("by"); bv && !bv->is_null()) {
    if (bv->kind() != Kind::Object) return Fail("filter by must be a JSON object");
    // operand_from_value chooses by `kind`, so `by` is read from a copy whose kind is forced to
    // "ind". {"kind":"const","indicator":"sma"} therefore still reads as an indicator, and the
    // caller's value is left untouched.
    PyJson copy = *bv;
    bool replaced = false;
    // An existing `kind` is overwritten in place, and one is appended only when there is none, so
    // the copy does not gain a second entry for the key.
    for (auto& [key, value] : copy.as_object())
      if (key == "kind" && !replaced) {
        value = PyJson::str("ind");
        replaced = true;
      }
    if (!replaced) copy.as_object().emplace_back("kind", PyJson::str("ind"));
    QV_TRY(op, operand_from_value(copy));
    // The forced kind guarantees that an IndicatorRef is held, so this std::get cannot throw.
    n.by = std::get<IndicatorRef>(std::move(op.v));
  }
  // `by` and `score` are read independently: both may be given, or neither, and nothing is
  // reported here.
  QV_TRY(terms, array(o, "score", ctx));
  for (const auto& item : *terms) {
    QV_TRY(term, score_term(item));
    n.score.push_back(std::move(term));
  }
  return Node{std::move(n)};
}

// Fallbacks come from the fresh Sizing itself, so the defaults live in ir.h alone; {} gives
// fixed_fraction, 1.0, 0.1, 20 and 1.0.
Read<Sizing> sizing(const PyJson& o) {
  constexpr std::string_view ctx = "sizing";
  Sizing s;
  QV_TRY(kind, string_or(o, "kind", ctx, s.kind));
  s.kind = std::move(kind);
  QV_TRY(fraction, float_or(o, "fraction", ctx, s.fraction));
  s.fraction = fraction;
  QV_TRY(target_vol, float_or(o, "target_vol", ctx, s.target_vol));
  s.target_vol = target_vol;
  QV_TRY(window, int_or(o, "window", ctx, s.window));
  s.window = window;
  QV_TRY(lev, float_or(o, "max_leverage", ctx, s.max_leverage));
  s.max_leverage = lev;
  return s;
}

// Keeps the type of the literal, because the canonical text tells 5 from 5.0: the first is stored
// as int64, the second as double. Null means no stop, and booleans are refused.
Read<std::optional<IntOrFloat>> stop(const PyJson& o, std::string_view key) {
  const PyJson* v = o.find(key);
  if (!v || v->is_null()) return std::optional<IntOrFloat>{};
  if (!is_number(*v)) return Fail(fmt::format("stops: '{}' must be a number", key));
  if (auto i = exact_int(*v)) return std::optional<IntOrFloat>(*i);
  // What is left is a float or an integer outside int64, such as 9223372036854775808, and both are
  // stored as double. A signed result cannot occur here, since exact_int has already returned it.
  JsonNumber n = number_class(*v);
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return std::optional<IntOrFloat>(static_cast<double>(*u));
  return std::optional<IntOrFloat>(std::get<double>(n));
}

Read<Stops> stops(const PyJson& o) {
  Stops s;
  QV_TRY(sl, stop(o, "stop_loss"));
  s.stop_loss = sl;
  QV_TRY(tp, stop(o, "take_profit"));
  s.take_profit = tp;
  QV_TRY(ts, stop(o, "trailing_stop"));
  s.trailing_stop = ts;
  return s;
}

// Null counts as absent, so a description may spell out the conditions it does not use.
Read<std::optional<Condition>> opt_condition(const PyJson& o, std::string_view key) {
  const PyJson* v = o.find(key);
  if (!v || v->is_null()) return std::optional<Condition>{};
  QV_TRY(c, condition_from_value(*v));
  return std::optional<Condition>(std::move(c));
}

Read<RuleStrategy> rule_strategy(const PyJson& o, std::string name, std::string description) {
  RuleStrategy s;
  s.name = std::move(name);
  s.description = std::move(description);
  QV_TRY(sv, req(o, "symbols", "rule strategy"));
  if (sv->kind() != Kind::Array) return Fail("rule strategy: 'symbols' must be a list of strings");
  // Symbols keep their order and any duplicates; an empty list is accepted.
  for (const auto& item : sv->as_array()) {
    if (item.kind() != Kind::Str) return Fail("rule strategy: 'symbols' must be a string");
    s.symbols.push_back(item.as_str());
  }
  QV_TRY(le, opt_condition(o, "long_entry"));
  s.long_entry = std::move(le);
  QV_TRY(lx, opt_condition(o, "long_exit"));
  s.long_exit = std::move(lx);
  QV_TRY(se, opt_condition(o, "short_entry"));
  s.short_entry = std::move(se);
  QV_TRY(sx, opt_condition(o, "short_exit"));
  s.short_exit = std::move(sx);
  QV_TRY(sz, sub_object(o, "sizing", "sizing"));
  QV_TRY(sizing_v, sizing(sz));
  s.sizing = std::move(sizing_v);
  QV_TRY(st, sub_object(o, "stops", "stops"));
  QV_TRY(stops_v, stops(st));
  s.stops = stops_v;
  // 252 repeats the initialiser in RuleStrategy and has to change with it.
  QV_TRY(ppy, int_or(o, "periods_per_year", "strategy", 252));
  s.periods_per_year = ppy;
  return s;
}

// Any string passes, as judging the schedule name is left to validation. An integer literal such
// as 7 is a number of bars; 7.0, true and null are refused.
Read<Rebalance> rebalance(const PyJson& o) {
  const PyJson* v = o.find("rebalance");
  if (!v) return Rebalance(std::string("monthly"));
  if (v->kind() == Kind::Str) return Rebalance(v->as_str());
  if (auto i = exact_int(*v)) return Rebalance(*i);
  return Fail("allocation strategy: 'rebalance' must be one of bar, weekly, monthly or an integer, got " +
              py_str_of_json(*v));
}

// The tree is read first, so a mistake inside `root` is reported before one in `rebalance` or
// `cash_ticker`.
Read<AllocationStrategy> allocation_strategy(const PyJson& o, std::string name, std::string description) {
  QV_TRY(rv, req(o, "root", "allocation strategy"));
  QV_TRY(root, node_from_value(*rv));
  QV_TRY(reb, rebalance(o));
  QV_TRY(cash, opt_string(o, "cash_ticker", "allocation strategy"));
  // The values are matched by position and must follow the member order of AllocationStrategy.
  return AllocationStrategy{std::move(name), std::move(description), std::move(root), std::move(reb),
                            std::move(cash)};
}

// Depth of nested lists and objects, the top container at depth 1, walked
// with an explicit stack.
bool nests_too_deep(const PyJson& top) {
  // The pending containers sit on the heap, so a very deep value cannot exhaust the call stack
  // before the limit is noticed.
  std::vector<std::pair<const PyJson*, std::size_t>> stack{{&top, 1}};
  while (!stack.empty()) {
    // The entry is copied, because pop_back destroys the original.
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxNesting) return true;
    // Scalars add no level and are not pushed: [[1]] has depth 2.
    if (v->kind() == Kind::Array)
      for (const auto& item : v->as_array())
        if (item.kind() == Kind::Array || item.kind() == Kind::Object) stack.push_back({&item, depth + 1});
    if (v->kind() == Kind::Object)
      for (const auto& [key, item] : v->as_object())
        if (item.kind() == Kind::Array || item.kind() == Kind::Object) stack.push_back({&item, depth + 1});
  }
  return false;
}

// Counts open brackets outside strings without parsing, so the check can run before loads does. It
// does not verify that brackets match; malformed text is left for loads to report.
bool text_nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string. Without this,
      // brackets later in the same string would be counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above zero keeps a stray closing bracket from wrapping the unsigned
      // counter round to a huge value.
      --depth;
    }
  }
  return false;
}

// Python's json reads 1 == True == 1.0.
bool equals_one(const PyJson& v) {
  if (v.kind() == Kind::Bool) return v.as_bool();
  if (!is_number(v)) return false;
  JsonNumber n = number_class(v);
  if (const auto* u = std::get_if<std::uint64_t>(&n)) return *u == 1;
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i == 1;
  return std::get<double>(n) == 1.0;
}

}  // namespace

Read<Operand> operand_from_value(const PyJson& value) {
  QV_TRY(o, obj(value, "operand"));
  // An absent kind means an indicator, so {"indicator":"rsi","window":14} is a complete operand. A
  // null kind is present, and is refused as unknown.
  const PyJson* kind = o->find("kind");
  if (!kind || (kind->kind() == Kind::Str && kind->as_str() == "ind")) {
    QV_TRY(r, indicator_ref(*o, "indicator ref"));
    return Operand{std::move(r)};
  }
  if (kind->kind() == Kind::Str && kind->as_str() == "const") {
    QV_TRY(v, req(*o, "value", "const"));
    QV_TRY(d, py_float(*v, "value", "const"));
    return Operand{Operand::Const{d}};
  }
  return Fail("unknown operand kind " + py_repr_of_json(*kind));
}

Read<Condition> condition_from_value(const PyJson& value) {
  QV_TRY(o, obj(value, "condition"));
  const PyJson* kind = o->find("kind");
  // An absent kind means a comparison. When given, `k` views the string inside `value`, so nothing
  // is copied.
  std::string_view k = "compare";
  if (kind) {
    if (kind->kind() != Kind::Str) return Fail("unknown condition kind " + py_repr_of_json(*kind));
    k = kind->as_str();
  }
  if (k == "compare") {
    QV_TRY(lv, req(*o, "lhs", "compare"));
    QV_TRY(lhs, operand_from_value(*lv));
    QV_TRY(op, req_string(*o, "op", "compare"));
    QV_TRY(rv, req(*o, "rhs", "compare"));
    QV_TRY(rhs, operand_from_value(*rv));
    return Condition{Condition::Compare{std::move(lhs), std::move(op), std::move(rhs)}};
  }
  if (k == "all") {
    QV_TRY(kids, conditions(*o));
    return Condition{Condition::All{std::move(kids)}};
  }
  if (k == "any") {
    QV_TRY(kids, conditions(*o));
    return Condition{Condition::Any{std::move(kids)}};
  }
  if (k == "not") {
    QV_TRY(cv, req(*o, "child", "not"));
    QV_TRY(child, condition_from_value(*cv));
    return Condition{Condition::Not{Box<Condition>(std::move(child))}};
  }
  // `kind` is not null at this point: without it `k` would still be "compare", and that branch has
  // returned.
  return Fail("unknown condition kind " + py_repr_of_json(*kind));
}

Read<Node> node_from_value(const PyJson& value) {
  QV_TRY(o, obj(value, "node"));
  // Unlike operands and conditions, a node has no default kind and must state it.
  QV_TRY(kv, req(*o, "kind", "node"));
  if (kv->kind() != Kind::Str) return Fail("unknown node kind " + py_repr_of_json(*kv));
  const std::string& k = kv->as_str();
  if (k == "asset") {
    QV_TRY(ticker, req_string(*o, "ticker", "asset"));
    return Node{Node::Asset{std::move(ticker)}};
  }
  if (k == "weight-equal") {
    QV_TRY(kids, children(*o, "node"));
    return Node{Node::WeightEqual{std::move(kids)}};
  }
  if (k == "weight-specified") return weight_specified(*o);
  // `k` is passed along to name the node in messages.
  if (k == "weight-inverse-vol") return vol_node(*o, k, true);
  if (k == "weight-vol") return vol_node(*o, k, false);
  if (k == "group") {
    QV_TRY(name, string_or(*o, "name", "group", ""));
    QV_TRY(kids, children(*o, "node"));
    return Node{Node::Group{std::move(name), std::move(kids)}};
  }
  if (k == "if") return if_node(*o);
  if (k == "filter") return filter_node(*o);
  return Fail("unknown node kind " + py_repr_of_json(*kv));
}

std::expected<Strategy, error::StrategyError> strategy_from_value(const PyJson& value) {
  auto fail = [](std::string m) { return std::unexpected(error::StrategyError::parse(std::move(m))); };
  if (value.kind() != Kind::Object) return fail("strategy must be a JSON object");
  // This repeats the check of from_json on the parsed value, since a caller may come here
  // directly, and everything below recurses. The message spells out the limit as a literal, here
  // and in from_json, so both texts must follow a change of kMaxNesting.
  if (nests_too_deep(value)) return fail("JSON nests deeper than 400 levels");
  // An absent version is accepted; 1, 1.0 and true pass, while null and "1" are refused. Testing
  // it before `kind` means that a description in another version is reported as such, not as an
  // unknown kind.
  if (const PyJson* ver = value.find("ir_version"); ver && !equals_one(*ver))
    return fail(fmt::format("unsupported ir_version {}; this build reads {}", py_repr_of_json(*ver), 1));
  const PyJson* kind = value.find("kind");
  if (!kind) return fail("strategy: missing 'kind'");
  bool is_rule = kind->kind() == Kind::Str && kind->as_str() == "rule";
  bool is_alloc = kind->kind() == Kind::Str && kind->as_str() == "allocation";
  if (!is_rule && !is_alloc) return fail("unknown strategy kind " + py_repr_of_json(*kind));
  // Name and description are common to both kinds, so they are read once here and moved into the
  // chosen reader.
  auto name = req_string(value, "name", "strategy");
  if (!name) return fail(name.error());
  auto description = string_or(value, "description", "strategy", "");
  if (!description) return fail(description.error());
  if (is_rule) {
    auto r = rule_strategy(value, std::move(*name), std::move(*description));
    if (!r) return fail(r.error());
    return Strategy{std::move(*r)};
  }
  auto a = allocation_strategy(value, std::move(*name), std::move(*description));
  if (!a) return fail(a.error());
  return Strategy{std::move(*a)};
}

std::expected<Strategy, error::StrategyError> from_json(std::string_view text) {
  // This has to come before loads, so that the parser is never given text nested beyond the limit.
  if (text_nests_too_deep(text))
    return std::unexpected(error::StrategyError::parse("JSON nests deeper than 400 levels"));
  // Python's loads gives a bare -0 the integer 0, and so does this reader.
  auto value = pyjson::loads(text);
  if (!value) return std::unexpected(error::StrategyError::parse("invalid JSON: " + value.error()));
  return strategy_from_value(*value);
}

}  // namespace qv::ir
