// The scope's questions about future data, answered from its taint and the
// module-wide tables.
#include "qv-json/pyfmt.h"
#include "qv-sentinel/analysis/entry_targets.h"
#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/shifts.h"

namespace qv::analyzer {

namespace {

using pyast::K;

}  // namespace

bool Analyzer::call_is_future(const pyast::Node& call, const Taint& taint) const {
  // The tables are held in a named local so that they live until the Callables built on them has
  // answered.
  ModuleTables t = tables();
  return Callables(t, taint).call_is_future(call);
}

std::optional<std::string> Analyzer::instance_class(const pyast::Node& expr, const Taint& taint) const {
  ModuleTables t = tables();
  return Callables(t, taint).instance_class(expr);
}

bool Analyzer::future_callable_expr(const pyast::Node& expr, const Taint& taint) const {
  ModuleTables t = tables();
  return Callables(t, taint).future_callable_expr(expr);
}

namespace {

// r.a where r is an instance of a module class one of whose classes marks a.
bool future_attribute(const Analyzer& a, const pyast::Node& n, const Taint& taint) {
  if (n.kind != K::Attribute) return false;
  // Without a resolved class for the receiver the attribute is not judged, whatever its name.
  auto cls = a.instance_class(n.n("value"), taint);
  return cls && a.oo().attr_future(*cls, n.attr().value_or(""));
}

}  // namespace

// Returns a phrase for the first node in walk order that shows future data, or nothing. The tests
// run in a fixed order, so a node that meets several gets the wording of the earliest: a negative
// shift is reported as such before the more general test for calls is reached.
std::optional<std::string> Analyzer::flow_future(const pyast::Node& expr, const entry_flow::FlowNames& names,
                                                 const entry_flow::FlowNames& cols, const Taint& taint) const {
  std::unordered_set<const pyast::Node*> exempt = entry_flow::exempt_ids(facts_, expr);
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    // Skips this node's own tests; the walk goes on with the nodes after it.
    if (exempt.contains(n)) continue;
    if (facts_.is_negative_shift(*n)) return "a negative shift";
    if (facts::reversed_window_hit(*n, taint.reversed.get()) || facts_.descending_window_hit(*n))
      return "a reversed window";
    if (facts_.is_slice_realign(*n)) return "an offset slice realigned onto earlier dates";
    if (future_attribute(*this, *n, taint)) return "'" + std::string(n->attr().value_or("")) + "'";
    if (auto id = n->name_id(); id && names.contains(*id)) return "'" + std::string(*id) + "'";
    if (n->kind == K::Call && call_is_future(*n, taint)) return "a call that returns future data";
    // Needs a constant string as the key: df["y"] with y among the columns gives "column 'y'",
    // while a key held in a variable is not looked up here.
    if (n->kind == K::Subscript)
      if (auto s = n->n("slice").str_const(); s && cols.contains(*s)) return "column " + pyfmt::py_repr_str(*s);
  }
  return std::nullopt;
}

// Finds the name whose data the first negative shift moves. That shift alone decides: if it has no
// root name the answer is empty, and later shifts are not tried.
std::optional<std::string> Analyzer::neg_shift_root(const pyast::Node& expr) const {
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (!facts_.is_negative_shift(*n)) continue;
    const pyast::Node* data = nullptr;
    // In np.roll the data is an argument, given as a or in first place; for a method such as
    // x.shift(-1) it is the object before the dot.
    if (facts_.is_np_roll(*n)) {
      data = facts::kw(*n, "a");
      if (!data && !facts::args(*n).empty()) data = facts::args(*n).front().get();
    } else {
      data = &facts::func(*n).n("value");
    }
    if (!data) return std::nullopt;
    auto root = facts::root_name(*data);
    if (!root) return std::nullopt;
    return std::string(*root);
  }
  return std::nullopt;
}

// Nested calls count as well, and unlike flow_future no nodes are exempt.
bool Analyzer::calls_future_func(const pyast::Node& expr, const Taint& taint) const {
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next())
    if (n->kind == K::Call && call_is_future(*n, taint)) return true;
  return false;
}

// Looks at the whole expression, again without exemptions; an attribute counts when its receiver
// resolves to a module class that marks it.
bool Analyzer::reads_future_attr(const pyast::Node& expr, const Taint& taint) const {
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next())
    if (future_attribute(*this, *n, taint)) return true;
  return false;
}

}  // namespace qv::analyzer
