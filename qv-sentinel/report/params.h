// The tunable parameters of a module: literal module-level assignments and
// numeric keyword arguments of the usual window and smoothing names.
#pragma once

#include <optional>

#include "qv-sentinel/pyast.h"
#include "qv-sentinel/report/report.h"

namespace qv::report {

// An int or float literal, maybe under a unary minus or plus; with
// allow_text also a str literal. Booleans, None, bytes and the rest: none.
std::optional<ParamValue> param_literal(const pyast::Node& node, bool allow_text);

// module-level `name = literal`, then `call(kw=number)` as "call.kw".
Params module_params(const pyast::Node& module);

}  // namespace qv::report
