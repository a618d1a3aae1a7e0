// The bindings the array and frame facts are computed from. Unlike the
// constant bindings, tuple targets pair up with tuple values element by
// element and an attribute target binds nothing.
#pragma once

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

Bindings fact_bindings(const pyast::Node& module);
Bindings fact_bindings(const WalkOrder& nodes);
void note_target(Bindings& bindings, const pyast::Node& target, const pyast::Node& value);

}  // namespace qv::facts
