// Questions the rule checks ask of an expression against the scope's taint:
// where it first refers to future data, whether it reads the wall clock, and
// whether it is a volatility estimate of the same bar. Breadth-first over
// the checks' shared walks; nothing is changed.
#pragma once

#include "qv-sentinel/analyzer/class_model.h"
#include "qv-sentinel/analyzer/ring_walk.h"
#include "qv-sentinel/analyzer/taint.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// The first Name in future, Subscript by a future column text, or
// Attribute that the class model marks future on an instance, in walk order.
const pyast::Node* has_future_ref(RingWalks& walks, const pyast::Node& expr, const Taint& taint,
                                  const ClassTables& classes);
// A wall-clock call or a name bound to one anywhere in the walk.
bool is_wallclockish(RingWalks& walks, const pyast::Node& expr, const Taint& taint);
// No shift anywhere, and a name of same_bar_vol or a rolling/ewm std call.
bool unshifted_vol_expr(RingWalks& walks, const pyast::Node& expr, const Taint& taint);

}  // namespace qv::analyzer
