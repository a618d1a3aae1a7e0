/*
 * Answers taint questions about an expression by running a test on its nodes until one holds. The
 * walks come from the caller's RingWalks, so a check may ask them from inside its own walk.
 */
#include "qv-sentinel/analyzer/scope_predicates.h"

#include <algorithm>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/shifts.h"

namespace qv::analyzer {

using pyast::K;

const pyast::Node* has_future_ref(RingWalks& walks, const pyast::Node& expr, const Taint& taint,
                                  const ClassTables& classes) {
  return walks.find(expr, [&](const pyast::Node& n) {
    switch (n.kind) {
      case K::Name: {
        auto id = n.name_id();
        return id && taint.future.contains(*id);
      }
      case K::Subscript: {
        // Only a constant text key can match; for other subscripts the walk goes on into their
        // children.
        auto col = n.n("slice").str_const();
        return col && taint.future_cols.contains(*col);
      }
      case K::Attribute: {
        auto attr = n.attr();
        if (!attr) return false;
        auto cls = instance_class(classes, n.n("value"));
        return cls && classes.oo.attr_future(*cls, *attr);
      }
      default:
        return false;
    }
  });
}

bool is_wallclockish(RingWalks& walks, const pyast::Node& expr, const Taint& taint) {
  return walks.any(expr, [&](const pyast::Node& n) {
    if (auto id = n.name_id()) return taint.wallclock.contains(*id);
    return facts::is_wallclock_call(n);
  });
}

bool unshifted_vol_expr(RingWalks& walks, const pyast::Node& expr, const Taint& taint) {
  // A shift anywhere rules the whole expression out, even on another operand: x.rolling(5).std() +
  // y.shift(1) gives false.
  if (walks.any(expr, [](const pyast::Node& n) { return n.attr() == "shift"; })) return false;
  // A bare name is settled by the taint alone, as it has no call chain to inspect.
  if (auto id = expr.name_id()) return taint.same_bar_vol.contains(*id);
  return walks.any(expr, [](const pyast::Node& n) {
    if (!facts::is_method_call(n, "std")) return false;
    std::vector<std::string_view> chain = facts::chain_attrs(n);
    return std::find(chain.begin(), chain.end(), "rolling") != chain.end() ||
           std::find(chain.begin(), chain.end(), "ewm") != chain.end();
  });
}

}  // namespace qv::analyzer
