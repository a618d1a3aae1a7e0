/*
 * Checks a strategy description and collects its problems as text, each starting with the path of
 * the faulty part, such as root.children[0].condition. Control runs in two stages: nesting depth
 * is measured first without recursion, and the recursive checks run after that has passed. The
 * helpers append to one shared list and mostly carry on after a problem, so a caller sees many
 * faults at once. The order of the checks is the order of the messages.
 */
#include "qv-strategy/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "qv-json/pyfmt.h"
#include "qv-strategy/text_class.h"
#include "qv-strategy/tree.h"

namespace qv::validate {

namespace {

using ir::Condition;
using ir::IndicatorRef;
using ir::Node;
using Problems = std::vector<std::string>;

// Message text alone: check_ref decides by kWindowed, kMacd and "price". A new indicator must go
// into this text and the matching list.
constexpr std::string_view kKnownIndicators =
    "price, sma, ema, rsi, macd, macd_signal, macd_hist, bbz, atr, std_price, std_return, ma_returns, cum_return, "
    "max_drawdown, highest, lowest";
constexpr std::string_view kWindowed[] = {"sma",        "ema",        "rsi",        "bbz",
                                          "atr",        "std_price",  "std_return", "ma_returns",
                                          "cum_return", "max_drawdown", "highest",  "lowest"};
constexpr std::string_view kMacd[] = {"macd", "macd_signal", "macd_hist"};
constexpr std::string_view kComparators[] = {">", "<", ">=", "<=", "==", "!=", "crosses_above", "crosses_below"};
// Describes in words what ticker_ok accepts; the two must change together.
constexpr std::string_view kAlphabet = "letters, digits and . _ : ^ = / - &";

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Both ends are included.
bool in_range(std::int64_t x, std::int64_t lo, std::int64_t hi) { return x >= lo && x <= hi; }
// Written so that NaN fails.
bool above_zero_upto(double x, double hi) { return x > 0 && x <= hi; }

// Whitespace is stripped just to choose the message: a ticker of two spaces is reported as empty,
// not as holding characters outside the alphabet. The ticker itself is not trimmed, so " A" goes
// on to ticker_ok and fails there.
void ticker(const std::string& t, const std::string& path, Problems& out) {
  if (ir::py_strip(t).empty()) out.push_back(fmt::format("{}: ticker must be a non-empty string", path));
  else if (!ticker_ok(t))
    out.push_back(fmt::format("{}: ticker {} may only use {}", path, pyfmt::py_repr_str(t), kAlphabet));
}

// Checks one indicator reference wherever it occurs. Conditions in allocation trees set
// require_ticker, rule conditions leave the ticker optional, and a filter's 'by' passes
// allow_ticker as false, so a ticker there is a problem. The flags are independent of the
// indicator's own settings.
void check_ref(const IndicatorRef& r, const std::string& path, Problems& out, bool require_ticker,
               bool allow_ticker) {
  const std::string& name = r.indicator;
  bool windowed = one_of(name, kWindowed);
  bool macd = one_of(name, kMacd);
  if (!windowed && !macd && name != "price") {
    out.push_back(fmt::format("{}: unknown indicator {} (known: {})", path, pyfmt::py_repr_str(name),
                              kKnownIndicators));
    // The checks below depend on the kind of indicator, so an unknown name would add misleading
    // messages about windows and params.
    return;
  }
  if (windowed) {
    if (!r.window) out.push_back(fmt::format("{}: '{}' needs a window", path, name));
    else if (!in_range(*r.window, 1, kMaxWindow))
      out.push_back(fmt::format("{}: window must be an integer from 1 to {}, got {}", path, kMaxWindow, *r.window));
  } else if (r.window) {
    out.push_back(fmt::format("{}: '{}' takes no window", path, name));
  }
  // The name is already known to be valid here, so the prefix matches exactly the kMacd entries.
  if (name.starts_with("macd")) {
    std::vector<std::string> unknown;
    for (const auto& [p, v] : r.params)
      if (p != "fast" && p != "slow" && p != "signal") unknown.push_back(p);
    if (!unknown.empty()) out.push_back(fmt::format("{}: unknown MACD params {}", path, pyfmt::py_list_str(unknown)));
    auto m = r.macd_params();
    // The chain bounds fast through slow, so fast needs no upper limit of its own. Equal values
    // fail: fast=12 and slow=12 is refused.
    if (!(1 <= m.fast && m.fast < m.slow && m.slow <= kMaxWindow && 1 <= m.signal && m.signal <= kMaxWindow))
      out.push_back(fmt::format("{}: MACD needs 1 <= fast < slow and signal >= 1, got fast={} slow={} signal={}", path,
                                m.fast, m.slow, m.signal));
  } else if (!r.params.empty()) {
    out.push_back(fmt::format("{}: '{}' takes no params", path, name));
  }
  // Zero means the current bar. A negative offset would point to a later bar, which the runtime's
  // rule of using bars 0..t forbids.
  if (!in_range(r.offset, 0, kMaxWindow))
    out.push_back(fmt::format("{}: offset must be an integer from 0 to {} bars ago, got {}", path, kMaxWindow, r.offset));
  // An empty ticker in an allocation condition gives two messages, this one and the one from
  // ticker() below.
  if (require_ticker && (!r.ticker || r.ticker->empty()))
    out.push_back(fmt::format("{}: allocation strategies must name the ticker for every indicator", path));
  if (r.ticker) {
    ticker(*r.ticker, path, out);
    if (!allow_ticker) out.push_back(fmt::format("{}: ticker is not allowed here", path));
  }
}

// Recurses through the condition and extends the path at each level. It relies on validate having
// measured the depth before, since nothing here limits the recursion.
void check_cond(const Condition& c, const std::string& path, Problems& out, bool require_ticker) {
  auto children = [&](const std::vector<Condition>& kids, std::string_view word) {
    // An empty list is a problem for both 'all' and 'any'; the loop then simply does nothing.
    if (kids.empty()) out.push_back(fmt::format("{}: '{}' has no children", path, word));
    for (std::size_t i = 0; i < kids.size(); ++i)
      check_cond(kids[i], fmt::format("{}.children[{}]", path, i), out, require_ticker);
  };
  if (const auto* all = std::get_if<Condition::All>(&c.v)) return children(all->children, "all");
  if (const auto* any = std::get_if<Condition::Any>(&c.v)) return children(any->children, "any");
  if (const auto* no = std::get_if<Condition::Not>(&c.v))
    return check_cond(*no->child, path + ".child", out, require_ticker);
  // The other three kinds have returned above, so this get cannot fail while Condition has four
  // alternatives.
  const auto& cmp = std::get<Condition::Compare>(c.v);
  if (!one_of(cmp.op, kComparators))
    out.push_back(fmt::format("{}: unknown comparator {} (known: {})", path, pyfmt::py_repr_str(cmp.op),
                              ">, <, >=, <=, ==, !=, crosses_above, crosses_below"));
  // Both sides are checked even when the comparator is unknown, so their problems are reported in
  // the same run.
  for (auto [operand, side] : {std::pair{&cmp.lhs, "lhs"}, std::pair{&cmp.rhs, "rhs"}}) {
    if (const auto* r = operand->ind()) {
      check_ref(*r, fmt::format("{}.{}", path, side), out, require_ticker, true);
    } else if (!std::isfinite(std::get<ir::Operand::Const>(operand->v).value)) {
      // Rejects NaN and infinities; a comparison with a NaN operand would be false at every bar.
      out.push_back(fmt::format("{}.{}: constant must be finite", path, side));
    }
  }
  if (!cmp.lhs.ind() && !cmp.rhs.ind())
    out.push_back(fmt::format("{}: compares two constants; at least one side must be an indicator", path));
}

void check_node(const Node& n, const std::string& path, Problems& out);

// Checks the settings of a filter; its children are walked by check_node, which calls this.
void check_filter(const Node::Filter& f, const std::string& path, Problems& out) {
  if (f.select != "top" && f.select != "bottom") out.push_back(fmt::format("{}: select must be 'top' or 'bottom'", path));
  if (!in_range(f.count, 1, 1'000'000))
    out.push_back(fmt::format("{}: count must be an integer from 1 to {}", path, 1'000'000));
  // Equal truth values mean both are set or neither is. With 'by' set and no score terms this
  // reads true == false, so no problem is added.
  if (f.by.has_value() == !f.score.empty())
    out.push_back(fmt::format("{}: set exactly one of 'by' or 'score'", path));
  if (f.by) check_ref(*f.by, path + ".by", out, false, false);
  for (std::size_t i = 0; i < f.score.size(); ++i) {
    const auto& t = f.score[i];
    std::string s = fmt::format("{}.score[{}]", path, i);
    if (t.normalize != "raw" && t.normalize != "zscore" && t.normalize != "rank")
      out.push_back(fmt::format("{}: normalize must be one of {}", s, "raw, zscore, rank"));
    // A negative weight is allowed and turns a term's effect around. Infinity and NaN are caught
    // by the second test.
    if (t.weight == 0 || !std::isfinite(t.weight))
      out.push_back(fmt::format("{}: weight must be finite and non-zero", s));
    // A score term may name its own ticker but need not.
    check_ref(t.own_ref(), s, out, false, true);
  }
}

// Checks a node, then its children. Asset and If nodes return early because their shape differs;
// the other kinds run their own checks first and fall through to the shared child loop.
void check_node(const Node& n, const std::string& path, Problems& out) {
  if (const auto* a = std::get_if<Node::Asset>(&n.v)) {
    if (ir::py_strip(a->ticker).empty()) out.push_back(fmt::format("{}: asset needs a ticker", path));
    else if (!ticker_ok(a->ticker))
      out.push_back(fmt::format("{}: ticker {} may only use {}", path, pyfmt::py_repr_str(a->ticker), kAlphabet));
    return;
  }
  if (const auto* i = std::get_if<Node::If>(&n.v)) {
    // Conditions inside a tree have no symbol of their own to refer to, so tickers are required
    // here.
    check_cond(i->condition, path + ".condition", out, true);
    check_node(*i->then, path + ".then", out);
    if (i->otherwise) check_node(**i->otherwise, path + ".else", out);
    return;
  }
  if (const auto* ws = std::get_if<Node::WeightSpecified>(&n.v)) {
    bool bad = false;
    double sum = 0;
    for (const auto& p : ws->children) {
      // A NaN weight fails isfinite and sets bad, so the sum is looked at just when it was built
      // from usable weights.
      if (!std::isfinite(p.weight) || p.weight < 0) bad = true;
      sum += p.weight;
    }
    if (bad) out.push_back(fmt::format("{}: weights must be finite and >= 0", path));
    else if (!ws->children.empty() && !(sum > 0)) out.push_back(fmt::format("{}: weights must not all be zero", path));
  }
  if (const auto* g = std::get_if<Node::Group>(&n.v); g && ir::has_control(g->name))
    out.push_back(fmt::format("{}: group name must be a string without control or line-break characters", path));
  auto kids = n.children();
  if (kids.empty()) out.push_back(fmt::format("{}: has no children", path));
  // Stays 0 for nodes without a volatility window; the test below therefore asks for the node kind
  // before the range.
  std::int64_t vol_window = 0;
  if (const auto* v = std::get_if<Node::WeightInverseVol>(&n.v)) vol_window = v->window;
  if (const auto* v = std::get_if<Node::WeightVol>(&n.v)) vol_window = v->window;
  if ((std::holds_alternative<Node::WeightInverseVol>(n.v) || std::holds_alternative<Node::WeightVol>(n.v)) &&
      !in_range(vol_window, 2, kMaxWindow))
    out.push_back(fmt::format("{}: window must be an integer from 2 to {}", path, kMaxWindow));
  if (const auto* f = std::get_if<Node::Filter>(&n.v)) check_filter(*f, path, out);
  for (std::size_t i = 0; i < kids.size(); ++i) {
    std::string child = fmt::format("{}.children[{}]", path, i);
    // The child is still walked after this message, so the deeper cause, such as an empty group,
    // is reported as well.
    if (!ir::primary_ticker(*kids[i])) out.push_back(child + ": holds no asset");
    check_node(*kids[i], child, out);
  }
}

// The deepest level below a root, walked with an explicit stack; stops
// once past the limit.
std::size_t depth_of(std::variant<const Condition*, const Node*> root) {
  // The root counts as level 1. An If whose condition is a Not around a comparison gives 1, 2 and
  // 3, so the depth is at least 3.
  std::vector<std::pair<std::variant<const Condition*, const Node*>, std::size_t>> stack{{root, 1}};
  std::size_t max = 0;
  while (!stack.empty()) {
    auto [item, depth] = stack.back();
    stack.pop_back();
    max = std::max(max, depth);
    // Children are pushed one level deeper at a time, so the result is at most kMaxDepth + 1. That
    // is enough to tell that the limit is passed, and the rest of the tree is skipped.
    if (depth > kMaxDepth) break;
    if (const auto* cp = std::get_if<const Condition*>(&item)) {
      const Condition& c = **cp;
      if (const auto* all = std::get_if<Condition::All>(&c.v))
        for (const auto& k : all->children) stack.push_back({&k, depth + 1});
      if (const auto* any = std::get_if<Condition::Any>(&c.v))
        for (const auto& k : any->children) stack.push_back({&k, depth + 1});
      if (const auto* no = std::get_if<Condition::Not>(&c.v)) stack.push_back({&*no->child, depth + 1});
    } else {
      const Node& n = *std::get<const Node*>(item);
      // Condition levels add to the levels of the tree above them, so one limit covers both kinds
      // of nesting.
      if (const auto* i = std::get_if<Node::If>(&n.v)) stack.push_back({&i->condition, depth + 1});
      for (const Node* k : n.children()) stack.push_back({k, depth + 1});
    }
  }
  return max;
}

// Checks the parts of a rule strategy in a fixed order: symbols, rules, sizing, stops, then
// periods.
void check_rule(const ir::RuleStrategy& s, Problems& out) {
  if (s.symbols.empty()) out.push_back("symbols: list at least one symbol");
  // Sorting a copy brings repeats next to each other for unique and leaves the original order for
  // the symbols[i] paths. Repeats are judged by exact bytes, so "a" and "A" are different.
  auto sorted = s.symbols;
  std::sort(sorted.begin(), sorted.end());
  if (std::unique(sorted.begin(), sorted.end()) != sorted.end()) out.push_back("symbols: duplicates");
  for (std::size_t i = 0; i < s.symbols.size(); ++i) ticker(s.symbols[i], fmt::format("symbols[{}]", i), out);
  if (!s.long_entry && !s.short_entry)
    out.push_back("rules: set long_entry or short_entry (a strategy that never enters does nothing)");
  if (s.long_exit && !s.long_entry) out.push_back("long_exit: set without long_entry");
  if (s.short_exit && !s.short_entry) out.push_back("short_exit: set without short_entry");
  const std::pair<const char*, const std::optional<Condition>*> rules[] = {
      {"long_entry", &s.long_entry}, {"long_exit", &s.long_exit},
      {"short_entry", &s.short_entry}, {"short_exit", &s.short_exit}};
  for (const auto& [name, c] : rules)
    if (*c) check_cond(**c, name, out, false);
  // The numeric fields are checked whatever the kind is, so even a field that kind does not use
  // must be in range.
  const auto& z = s.sizing;
  if (z.kind != "fixed_fraction" && z.kind != "equal_weight" && z.kind != "inverse_vol")
    out.push_back("sizing.kind: must be one of fixed_fraction, equal_weight, inverse_vol");
  if (!above_zero_upto(z.fraction, 10)) out.push_back("sizing.fraction: must be in (0, 10]");
  if (!above_zero_upto(z.target_vol, 5)) out.push_back("sizing.target_vol: must be in (0, 5]");
  if (!in_range(z.window, 2, kMaxWindow)) out.push_back(fmt::format("sizing.window: must be from 2 to {}", kMaxWindow));
  if (!above_zero_upto(z.max_leverage, 10)) out.push_back("sizing.max_leverage: must be in (0, 10]");
  // The third value is an upper limit that is itself refused: stop_loss 1.0 fails, while
  // take_profit 9.5 passes.
  const std::tuple<const char*, const std::optional<ir::IntOrFloat>*, double> stops[] = {
      {"stop_loss", &s.stops.stop_loss, 1.0},
      {"take_profit", &s.stops.take_profit, 10.0},
      {"trailing_stop", &s.stops.trailing_stop, 1.0}};
  for (const auto& [name, level, below] : stops) {
    // An unset level is skipped. A level set to 0 is refused here, although the runtime reads 0 as
    // off, so a stop is switched off by leaving it unset.
    if (!*level) continue;
    double x = ir::as_double(**level);
    if (!(x > 0 && x < below))
      out.push_back(fmt::format("stops.{}: must be a fraction in (0, 1) (take_profit may exceed 1)", name));
  }
  if (!in_range(s.periods_per_year, 1, 100'000)) out.push_back("periods_per_year: must be from 1 to 100000");
}

// The rebalance setting is either a named mode or a count; each alternative has its own test.
void check_allocation(const ir::AllocationStrategy& s, Problems& out) {
  bool ok = false;
  if (const auto* mode = std::get_if<std::string>(&s.rebalance))
    ok = *mode == "bar" || *mode == "weekly" || *mode == "monthly";
  else
    ok = in_range(std::get<std::int64_t>(s.rebalance), 1, 1'000'000);
  if (!ok) out.push_back(fmt::format("rebalance: must be one of {} or an integer from 1 to {}", "bar, weekly, monthly",
                                     1'000'000));
  // A cash ticker that is set but empty is a problem here, whereas asset_universe just leaves it
  // out.
  if (s.cash_ticker) ticker(*s.cash_ticker, "cash_ticker", out);
  check_node(s.root, "root", out);
}

}  // namespace

bool ticker_ok(std::string_view t) {
  // all_of is true for an empty range, so the empty text needs its own answer.
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // isalnum needs a value that fits unsigned char, hence the cast. The 0x80 bound keeps out
    // bytes that some locales count as letters, so non-ASCII text fails.
    return (c < 0x80 && std::isalnum(c)) || std::string_view("._:^=/-&").find(ch) != std::string_view::npos;
  });
}

// Returns nothing on success, or one error holding the list of problems from the stage that
// failed.
std::expected<void, error::StrategyError> validate(const ir::Strategy& s) {
  Problems out;
  auto deep = [&](std::variant<const Condition*, const Node*> root, std::string_view name) {
    if (depth_of(root) > kMaxDepth) out.push_back(fmt::format("{}: nested deeper than {} levels", name, kMaxDepth));
  };
  if (const auto* r = s.rule()) {
    const std::pair<const char*, const std::optional<Condition>*> rules[] = {
        {"long_entry", &r->long_entry}, {"long_exit", &r->long_exit},
        {"short_entry", &r->short_entry}, {"short_exit", &r->short_exit}};
    for (const auto& [name, c] : rules)
      if (*c) deep(&**c, name);
  } else {
    deep(&s.allocation()->root, "root");
  }
  // Must come before the checks below: they recurse once per level, and a very deep description
  // could exhaust the stack. A too deep strategy therefore reports its depth problems alone.
  if (!out.empty()) return std::unexpected(error::StrategyError::invalid(std::move(out)));

  const std::string& name = s.name();
  // The name must hold something besides whitespace, while an empty description passes.
  if (ir::py_strip(name).empty()) out.push_back("name: must be a non-empty string");
  else if (ir::has_control(name)) out.push_back("name: must not contain control or line-break characters");
  if (ir::has_control(s.description()))
    out.push_back("description: must be a string without control or line-break characters");
  if (const auto* r = s.rule()) check_rule(*r, out);
  else check_allocation(*s.allocation(), out);
  if (!out.empty()) return std::unexpected(error::StrategyError::invalid(std::move(out)));
  return {};
}

}  // namespace qv::validate
