/*
 * Collects the receivers of shifts in one walk over the expression, with a nested walk for each
 * receiver not yet covered.
 */
#include "qv-sentinel/analyzer/lagged.h"

#include "qv-sentinel/facts/calls.h"

namespace qv::analyzer {

NodeSet lagged_ids(const Facts& facts, const pyast::Node& expr) {
  NodeSet out;
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind != pyast::K::Call) continue;
    const pyast::Node& f = facts::func(*n);
    if (f.kind != pyast::K::Attribute || f.attr() != "shift" || facts.is_negative_shift(*n)) continue;
    // An outer shift's receiver holds the inner ones: each subtree once.
    if (out.contains(&f.n("value"))) continue;
    // This walk starts at the receiver itself, so a.shift(1) adds a but neither the call nor its
    // attribute node.
    pyast::Walk receiver = f.n("value").walk();
    while (const pyast::Node* r = receiver.next()) out.insert(r);
  }
  return out;
}

}  // namespace qv::analyzer
