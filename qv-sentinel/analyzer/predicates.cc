/*
 * Answers each question from the form of an expression, mixing three kinds of evidence: names or
 * texts that contain a listed word, method and attribute names, and sets handed in by the caller.
 * The name and text helpers give no hit for a node of another kind, so an expression that cannot
 * be read mostly falls through to false. Walks over whole subtrees are used where a word may sit
 * deep inside, and root names or attribute chains where only the spine of the expression matters.
 */
#include "qv-sentinel/analyzer/predicates.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/words.h"

namespace qv::analyzer {

namespace {

using pyast::K;
using Words = std::span<const std::string_view>;

// Words are matched against the parts of a name, not as substrings: close_px hits close but closes
// does not, so singular and plural are listed separately. Each array's size has to equal its word
// count, since a larger one would add empty words.
constexpr std::array<std::string_view, 21> kSweepWords = {
    "window", "windows", "lookback", "lookbacks", "param", "params", "parameter", "parameters", "span", "spans",
    "threshold", "thresholds", "thresh", "period", "periods", "lag", "lags", "alpha", "alphas", "halflife", "grid"};
constexpr std::array<std::string_view, 22> kTimeKeyWords = {
    "date", "dates", "day", "days", "month", "months", "year", "years", "week", "weeks", "minute",
    "minutes", "hour", "hours", "time", "timestamp", "ts", "dt", "period", "periods", "session", "rebalance"};
constexpr std::array<std::string_view, 15> kPriceWords = {"close", "open", "high", "low", "price", "prices", "px", "ohlc",
                                                          "ohlcv", "bar", "bars", "return", "returns", "ret", "rets"};
constexpr std::array<std::string_view, 5> kReturnsWords = {"ret", "rets", "return", "returns", "pnl"};
constexpr std::array<std::string_view, 4> kVarianceWords = {"var", "variance", "sigma2", "sigmasq"};
constexpr std::array<std::string_view, 4> kDeviationWords = {"sigma", "std", "sd", "vol"};
constexpr std::array<std::string_view, 4> kMeanWords = {"mean", "mu", "edge", "drift"};

bool name_hits(const pyast::Node& n, Words words) {
  auto id = n.name_id();
  return id && facts::toks_hit(*id, words);
}

bool text_hits(const pyast::Node& n, Words words) {
  auto text = n.str_const();
  return text && facts::toks_hit(*text, words);
}

}  // namespace

// A tuple target has no single name, so for a, b in grid.items() is decided by the root grid. The
// root of self.params is self, which does not hit.
bool param_sweep(const pyast::Node& target, const pyast::Node& iterable) {
  if (name_hits(target, kSweepWords)) return true;
  auto root = facts::root_name(iterable);
  return root && facts::toks_hit(*root, kSweepWords);
}

// Positional keys and by= go into one list and all must pass. Only one level is opened: in ('a',
// ('b',)) the inner tuple stays a key, is no text constant, and makes the answer false.
bool static_group_keys(const pyast::Node& call) {
  std::vector<const pyast::Node*> keys;
  auto add = [&](const pyast::Node& key) {
    if (key.kind == K::List || key.kind == K::Tuple) {
      for (const auto& e : key.list("elts")) keys.push_back(e.get());
    } else {
      keys.push_back(&key);
    }
  };
  for (const auto& a : facts::args(call)) add(*a);
  if (const pyast::Node* by = facts::kw(call, "by")) add(*by);
  // all_of is true for an empty range, so without this a groupby with no keys would count as
  // static.
  if (keys.empty()) return false;
  return std::all_of(keys.begin(), keys.end(), [](const pyast::Node* k) {
    auto text = k->str_const();
    return text && !facts::toks_hit(*text, kTimeKeyWords);
  });
}

// The root is tried first by exact name in price, then by its words. Otherwise texts inside
// subscripts decide: df['close'].rolling(5) misses on df and hits on close.
bool receiver_price_tainted(const pyast::Node& expr, const ScopeSet& price) {
  auto root = facts::root_name(expr);
  if (root && (price.contains(*root) || facts::toks_hit(*root, kPriceWords))) return true;
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind != K::Subscript) continue;
    // The slice is walked whole, so a list of columns such as [['open', 'v']] hits on one of its
    // members.
    pyast::Walk inner = n->n("slice").walk();
    while (const pyast::Node* s = inner.next())
      if (text_hits(*s, kPriceWords)) return true;
  }
  return false;
}

// Accepts a variance by call or name, or a deviation squared: sigma ** 2 and x.std() ** 2 pass,
// sigma ** 3 and y ** 2 do not. The attribute x.var without a call does not count.
bool varish(const pyast::Node& expr) {
  if (facts::is_method_call(expr, "var") || name_hits(expr, kVarianceWords)) return true;
  if (expr.kind != K::BinOp || expr.op() != "Pow" || !facts::const_eq_int(expr.n("right"), 2)) return false;
  const pyast::Node& left = expr.n("left");
  return name_hits(left, kDeviationWords) || facts::is_method_call(left, "std");
}

bool meanish(const pyast::Node& expr) { return facts::is_method_call(expr, "mean") || name_hits(expr, kMeanWords); }

bool levelish(const pyast::Node& expr, const ScopeSet& levels) {
  const pyast::Node* e = &expr;
  // Peels nested add_constant calls down to their first argument; a call without positional
  // arguments stops the loop, which keeps front() valid.
  while (e->kind == K::Call && facts::call_name(*e) == "add_constant" && !facts::args(*e).empty())
    e = facts::args(*e).front().get();
  // A bare name is settled by the set alone, whatever words it contains.
  if (auto id = e->name_id()) return levels.contains(*id);
  std::vector<std::string_view> chain = facts::chain_attrs(*e);
  auto has = [&](std::string_view a) { return std::find(chain.begin(), chain.end(), a) != chain.end(); };
  // One diff or pct_change anywhere in the chain rules the level out, so prices.cumsum().diff() is
  // false.
  return (has("cumsum") || has("cumprod")) && !has("diff") && !has("pct_change");
}

bool future_in_composition(const pyast::Node& call, const facts::TextSet& future_funcs, const FuncLists& func_lists) {
  auto name = facts::call_name(call);
  if (!name || (*name != "pipe" && *name != "chain" && *name != "reduce" && *name != "compose")) return false;
  // Names inside a list or tuple display are looked up among the functions, while a bare name is
  // looked up among the lists. So pipe([clean, fut]) and compose(steps) can hit, but df.pipe(fut)
  // does not.
  auto names_future = [&](const pyast::Node& arg) {
    if (arg.kind == K::List || arg.kind == K::Tuple) {
      for (const auto& e : arg.list("elts"))
        if (auto id = e->name_id(); id && future_funcs.contains(*id)) return true;
      return false;
    }
    auto id = arg.name_id();
    if (!id) return false;
    auto listed = func_lists.find(*id);
    if (listed == func_lists.end()) return false;
    return std::any_of(listed->second.begin(), listed->second.end(),
                       [&](const std::string& f) { return future_funcs.contains(f); });
  };
  for (const auto& a : facts::args(call))
    if (names_future(*a)) return true;
  for (const auto& k : facts::keywords(call))
    if (names_future(k->n("value"))) return true;
  return false;
}

// Nodes are compared by address, so both arguments have to come from the same tree. No carriers
// gives false; carriers a and b with only a lagged gives true.
bool carrier_unlagged(const std::vector<const pyast::Node*>& carriers,
                      const std::unordered_set<const pyast::Node*>& lagged) {
  return std::any_of(carriers.begin(), carriers.end(), [&](const pyast::Node* c) { return !lagged.contains(c); });
}

std::optional<std::size_t> rolling_position(const std::vector<std::string_view>& chain) {
  auto it = std::find(chain.begin(), chain.end(), "rolling");
  if (it == chain.end()) return std::nullopt;
  return static_cast<std::size_t>(it - chain.begin());
}

// Only text constants count: df['returns'] hits, a variable named returns does not.
bool mentions_returns(const pyast::Node& expr) {
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next())
    if (text_hits(*n, kReturnsWords)) return true;
  return false;
}

bool centred_rolling_call(const pyast::Node& node) {
  if (node.kind != K::Call) return false;
  const pyast::Node& func = facts::func(node);
  if (func.kind != K::Attribute || func.attr() != "rolling") return false;
  const pyast::Node* center = facts::kw(node, "center");
  if (!center || center->kind != K::Constant) return false;
  // The constant has to hold a bool, so center=1 yields a null pointer here and the answer is
  // false.
  auto* c = std::get_if<pyast::fv::Const>(center->field("value"));
  auto* b = c ? std::get_if<bool>(&c->c.v) : nullptr;
  return b && *b;
}

}  // namespace qv::analyzer
