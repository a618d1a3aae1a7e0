// Shifts, windows, sorts and statistics: the predicates behind the
// look-ahead rules on single calls. Arguments count only through literals,
// unary minus and module constants, and for numpy's roll through sums,
// differences, products and remainders of the rolled data's own length.
#include "qv-sentinel/facts/shifts.h"

#include <algorithm>
#include <array>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/words.h"

namespace qv {

using facts::among;
using pyast::K;
using pyast::Node;

namespace {

// These take the period as the keyword periods or as the first positional argument.
constexpr std::array<std::string_view, 3> kShiftMethods = {"shift", "diff", "pct_change"};
constexpr std::array<std::string_view, 7> kWindowMethods = {"ewm",     "cumsum",  "cummax",   "cummin",
                                                            "rolling", "cumprod", "expanding"};
constexpr std::array<std::string_view, 4> kWindowingOrGrouping = {"ewm", "expanding", "rolling", "groupby"};
// There is no sum here, so df.sum() does not count as a full-sample statistic.
constexpr std::array<std::string_view, 7> kFullStats = {"std", "min", "max", "var", "mean", "median", "quantile"};
// Names of functions, as in np.sum or a bare sum. The set is wider than the one for statistics
// given as text, which has neither sum nor the nan variants.
constexpr std::array<std::string_view, 16> kTransformFuncStats = {
    "std",    "min",    "max",    "var",     "sum",     "mean",    "median",   "nanstd",
    "nanmin", "nanmax", "nanvar", "nansum", "nanmean", "average", "quantile", "nanmedian"};
constexpr std::array<std::string_view, 3> kClockReaders = {"now", "today", "utcnow"};
constexpr std::array<std::string_view, 6> kClockOwners = {"pd", "dt", "date", "pandas", "datetime", "Timestamp"};
constexpr std::array<std::int64_t, 4> kAnnualizers = {252, 12, 52, 365};

const Node* positional(const Node& call, std::size_t i) {
  const auto& a = facts::args(call);
  return i < a.size() ? a[i].get() : nullptr;
}

// Int values below zero, float values below 0.0 (not -0.0 or NaN); with no
// static value, a written unary minus.
bool negative_period(const std::optional<num::PyNum>& v, const Node& written) {
  // A known value overrides the way the argument is written: with Z = 0.0, -Z is -0.0 and not
  // negative. Only when no value is known does the minus sign decide, so -n counts for an
  // unresolved n.
  if (v) {
    if (v->is_int()) return v->as_int().sign() < 0;
    return v->as_float() < 0.0;
  }
  return written.kind == K::UnaryOp && written.op() == "USub";
}

}  // namespace

// The axis names are translated to numbers first. Any other text ends without a value instead of
// being tried as a period.
std::optional<num::PyNum> Facts::static_axis_value(const Node& node) const {
  if (auto s = node.str_const()) {
    if (*s == "index" || *s == "rows") return num::PyNum(num::BigInt(0));
    if (*s == "columns") return num::PyNum(num::BigInt(1));
    return std::nullopt;
  }
  return static_period_value(node);
}

// False covers both a different axis and one that can't be resolved. The comparison is numeric, so
// 0.0 equals axis 0 and True does not.
bool Facts::axis_is(const Node& node, std::int64_t axis) const {
  auto v = static_axis_value(node);
  return v && num::PyNum::py_cmp(*v, num::PyNum(num::BigInt(axis))) == num::Ordering::Equal;
}

// Returns the expression whose length the node measures, or null if it is not a recognised length.
// Four shapes are accepted: x.shape[0], x.size, len(x) and numpy's size(x) called through an alias
// or a from-import.
const Node* Facts::length_expr_target(const Node& node) const {
  if (node.kind == K::Subscript) {
    const Node& slice = node.n("slice");
    const Node& value = node.n("value");
    const pyast::Const* c = facts::constant_of(slice);
    // False indexes like 0 and is accepted; a float such as 0.0 is not.
    bool zero = false;
    if (c) {
      if (auto* i = std::get_if<num::BigInt>(&c->v)) zero = i->sign() == 0;
      if (auto* b = std::get_if<bool>(&c->v)) zero = !*b;
    }
    if (zero && value.attr() == "shape") return &value.n("value");
    return nullptr;
  }
  if (node.attr() == "size") return &node.n("value");
  if (node.kind != K::Call) return nullptr;
  const auto& a = facts::args(node);
  // A second argument or a keyword changes the meaning, as in np.size(x, 0), so only the plain
  // one-argument form counts.
  if (a.size() != 1 || !facts::keywords(node).empty()) return nullptr;
  const Node& f = facts::func(node);
  if (f.name_id() == "len") return a[0].get();
  if (f.attr() == "size") {
    auto owner = f.n("value").name_id();
    if (owner && np_aliases.contains(*owner)) return a[0].get();
    return nullptr;
  }
  if (auto id = f.name_id(); id && is_from_import(*id, "numpy", "size")) return a[0].get();
  return nullptr;
}

// The two expressions are separate nodes of the tree, so they are compared by normalised dump and
// not by address. A name counts if length_targets records it as the length of the same data: after
// n = len(a), n matches a but not b.
bool Facts::is_own_length_expr(const Node& node, const Node& data) const {
  if (const Node* target = length_expr_target(node)) return norm_array_dump(*target) == norm_array_dump(data);
  if (auto id = node.name_id()) {
    auto it = length_targets.find(*id);
    if (it != length_targets.end()) return it->second == norm_array_dump(data);
  }
  return false;
}

// Evaluates a roll amount modulo the length of the data, recursing through the operators. For
// len(a) * 2 - 3 the length becomes 0, so the result is 0 * 2 - 3 = -3. One unknown operand leaves
// the whole sum, difference or product without a value, as in len(a) - k.
std::optional<num::PyNum> Facts::modular_period_value(const Node& node, const Node& data) const {
  // A length of the data is worth 0: rolling by len(x) - 1 moves x by -1.
  if (is_own_length_expr(node, data)) return num::PyNum(num::BigInt(0));
  if (node.kind == K::BinOp) {
    auto op = node.op();
    const Node& left = node.n("left");
    const Node& right = node.n("right");
    if (op == "Add" || op == "Sub" || op == "Mult") {
      auto l = modular_period_value(left, data);
      if (!l) return std::nullopt;
      auto r = modular_period_value(right, data);
      if (!r) return std::nullopt;
      if (op == "Add") return num::PyNum::add(*l, *r);
      if (op == "Sub") return num::PyNum::sub(*l, *r);
      return num::PyNum::mul(*l, *r);
    }
    // A remainder by the data's own length doesn't change the roll, so only the left side is
    // evaluated. A remainder by anything else has no value here, even between two literals.
    if (op == "Mod") {
      if (!is_own_length_expr(right, data)) return std::nullopt;
      if (is_own_length_expr(left, data)) return num::PyNum(num::BigInt(0));
      return modular_period_value(left, data);
    }
  }
  // With no value for the operand, as in -(k % len(a)), the result is empty and the caller falls
  // back on the written minus.
  if (node.kind == K::UnaryOp && node.op() == "USub") {
    auto v = modular_period_value(node.n("operand"), data);
    if (!v) return std::nullopt;
    return num::PyNum::neg(*v);
  }
  return static_period_value(node);
}

// Accepts an attribute call on a numpy alias, or a bare name imported from numpy. The owner must
// be a plain name, so a longer dotted path before roll does not match.
bool Facts::is_np_roll(const Node& call) const {
  if (call.kind != K::Call) return false;
  const Node& f = facts::func(call);
  if (f.attr() == "roll") {
    auto owner = f.n("value").name_id();
    return owner && np_aliases.contains(*owner);
  }
  auto id = f.name_id();
  return id && is_from_import(*id, "numpy", "roll");
}

bool Facts::is_pd_concat(const Node& call) const {
  if (call.kind != K::Call) return false;
  const Node& f = facts::func(call);
  if (f.attr() == "concat") {
    auto owner = f.n("value").name_id();
    return owner && pd_aliases.contains(*owner);
  }
  auto id = f.name_id();
  return id && is_from_import(*id, "pandas", "concat");
}

// Two families are handled in turn: the pandas-style methods first, then numpy's roll, whose
// argument positions differ. In both, a shift along an axis other than 0 is not reported, and
// neither is one whose axis can't be resolved.
bool Facts::is_negative_shift(const Node& node) const {
  if (node.kind != K::Call) return false;
  const Node& f = facts::func(node);
  std::size_t npos = facts::args(node).size();
  if (among(f.attr(), kShiftMethods)) {
    const Node* axis = facts::kw(node, "axis");
    // The axis is the second positional argument of diff but the third of shift. For pct_change
    // only the keyword is read.
    if (!axis && f.attr() == "diff" && npos >= 2) axis = positional(node, 1);
    if (!axis && f.attr() == "shift" && npos >= 3) axis = positional(node, 2);
    if (axis && !axis_is(*axis, 0)) return false;
    const Node* period = facts::kw(node, "periods");
    if (!period) period = positional(node, 0);
    if (!period) return false;  // the default period is never negative
    return negative_period(static_period_value(*period), *period);
  }
  if (!is_np_roll(node)) return false;
  const Node* axis = facts::kw(node, "axis");
  if (!axis && npos >= 3) axis = positional(node, 2);
  if (axis) {
    const pyast::Const* c = facts::constant_of(*axis);
    // An explicit axis=None means the same as leaving the axis out, so it must not be rejected as
    // an unresolved axis.
    bool none_const = c && std::holds_alternative<pyast::Const::None>(c->v);
    if (!none_const && !axis_is(*axis, 0)) return false;
  }
  const Node* shift = facts::kw(node, "shift");
  if (!shift) shift = positional(node, 1);
  if (!shift) return false;
  const Node* data = facts::kw(node, "a");
  if (!data) data = positional(node, 0);
  // Lengths can be reduced to 0 only against known data; without a data argument the shift needs a
  // static value.
  auto v = data ? modular_period_value(*shift, *data) : static_period_value(*shift);
  return negative_period(v, *shift);
}

// Without the keyword the sort counts as ascending. The value must be the constant False:
// ascending=0 and ascending=[False] do not match.
bool Facts::is_descending_sort(const Node& node) const {
  static constexpr std::array<std::string_view, 2> kSorts = {"sort_values", "sort_index"};
  if (node.kind != K::Call || !among(facts::func(node).attr(), kSorts)) return false;
  const Node* asc = facts::kw(node, "ascending");
  return asc && facts::const_is_false(*asc);
}

// The node must be the window call itself. From its receiver the loop steps inward through
// attributes, subscripts and calls until it finds a descending sort or reaches another kind of
// node, such as the root name. In df.sort_index(ascending=False)['x'].rolling(3) it passes the
// subscript and then meets the sort.
bool Facts::descending_window_hit(const Node& node) const {
  if (node.kind != K::Call) return false;
  const Node& f = facts::func(node);
  if (!among(f.attr(), kWindowMethods)) return false;
  const Node* n = &f.n("value");
  for (;;) {
    if (n->kind == K::Attribute || n->kind == K::Subscript) {
      n = &n->n("value");
    } else if (n->kind == K::Call) {
      if (is_descending_sort(*n)) return true;
      n = &facts::func(*n);
    } else {
      return false;
    }
  }
}

std::optional<std::string_view> Facts::transform_stat_name(const Node& arg) const {
  static constexpr std::array<std::string_view, 7> kTextStats = {"std", "min", "max", "var",
                                                                 "mean", "median", "quantile"};
  // Text is settled here: a constant holding 'sum' gives no result and is not retried as a
  // function name. The returned view points into the constant table, not into the resolved text,
  // so it stays valid after the call.
  if (auto text = resolve_str_const(arg)) {
    auto it = std::find(kTextStats.begin(), kTextStats.end(), *text);
    return it == kTextStats.end() ? std::nullopt : std::optional<std::string_view>(*it);
  }
  auto name = arg.kind == K::Attribute ? arg.attr() : arg.name_id();
  if (!name) return std::nullopt;
  auto it = std::find(kTransformFuncStats.begin(), kTransformFuncStats.end(), *name);
  return it == kTransformFuncStats.end() ? std::nullopt : std::optional<std::string_view>(*it);
}

}  // namespace qv

namespace qv::facts {

bool is_reversed_slice(const Node& node) {
  if (node.kind != K::Subscript) return false;
  const Node& slice = node.n("slice");
  // Any written bound rules the slice out, even one that would cover the whole data.
  if (slice.kind != K::Slice || slice.node("lower") || slice.node("upper")) return false;
  const Node* step = slice.node("step");
  if (!step) return false;
  // A written -1 is a unary minus applied to 1, so the operand is checked; the last line handles a
  // step that is already a negative constant.
  if (step->kind == K::UnaryOp && step->op() == "USub") return const_eq_int(step->n("operand"), 1);
  return const_eq_int(*step, -1);
}

// Starts inside the outer reversal and walks inward, so the window has to be met before the inner
// reversal. For t[::-1].rolling(5).sum()[::-1] it passes sum, notes rolling, then finds t[::-1].
// Without a window in between, as in t[::-1].sum()[::-1], there is no hit.
bool reversed_window_hit(const Node& node, const TextSet& reversed) {
  if (!is_reversed_slice(node)) return false;
  bool window = false;
  const Node* n = &node.n("value");
  for (;;) {
    switch (n->kind) {
      case K::Call: n = &func(*n); break;
      case K::Attribute:
        if (among(n->attr(), kWindowMethods)) window = true;
        n = &n->n("value");
        break;
      case K::Subscript:
        if (window && is_reversed_slice(*n)) return true;
        n = &n->n("value");
        break;
      case K::Name: return window && reversed.contains(*n->name_id());
      default: return false;
    }
  }
}

// A window or grouping anywhere to the left of the statistic cancels it, so
// df.groupby('k')['x'].mean() gives nothing while df.a.b.median() gives df.
std::optional<std::string_view> full_stat_receiver(const Node& node) {
  if (node.kind != K::Call) return std::nullopt;
  const Node& f = func(node);
  if (!among(f.attr(), kFullStats)) return std::nullopt;
  const Node& receiver = f.n("value");
  const Node* n = &receiver;
  for (;;) {
    if (n->kind == K::Call) {
      if (among(func(*n).attr(), kWindowingOrGrouping)) return std::nullopt;
      n = &func(*n);
    } else if (n->kind == K::Attribute) {
      if (among(n->attr(), kWindowingOrGrouping)) return std::nullopt;
      n = &n->n("value");
    } else if (n->kind == K::Subscript) {
      n = &n->n("value");
    } else {
      break;
    }
  }
  return root_name(receiver);
}

bool is_wallclock_call(const Node& node) {
  if (node.kind != K::Call) return false;
  std::vector<std::string_view> chain = chain_attrs(node);
  if (chain.empty()) return false;
  auto root = root_name(node);
  std::string_view last = chain.back();
  // Here the root must be time with nothing in between: time.time() matches, datetime.time() and
  // time.time.time() do not.
  if (last == "time") return chain.size() == 1 && root == "time";
  if (!among(std::optional(last), kClockReaders)) return false;
  // The owner may stand anywhere before the last attribute, so x.datetime.now() matches although
  // its root is x.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    if (among(std::optional(chain[i]), kClockOwners)) return true;
  return among(root, kClockOwners);
}

bool num_in_annualizers(const pyast::Const& value) {
  // Other constant types stop here. The comparison below follows Python equality, so 252.0 matches
  // 252 while 365.0000001 matches nothing.
  if (!std::holds_alternative<num::BigInt>(value.v) && !std::holds_alternative<double>(value.v)) return false;
  return std::any_of(kAnnualizers.begin(), kAnnualizers.end(),
                     [&](std::int64_t a) { return value.py_eq(pyast::Const{num::BigInt(a)}); });
}

}  // namespace qv::facts
