// The targets of a binding statement, in source order: every target of an
// Assign, the single target of AugAssign, AnnAssign and NamedExpr. Any other
// node without a target field breaks the caller's invariant (InternalError).
#pragma once

#include <vector>

#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

std::vector<const pyast::Node*> targets_of(const pyast::Node& stmt);

}  // namespace qv::analyzer
