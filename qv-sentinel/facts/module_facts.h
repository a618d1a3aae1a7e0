// The identifiers a module uses, for the module-wide checks.
#pragma once

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// Definition, attribute, name, parameter and keyword names and import
// aliases (dotted names kept whole).
ViewSet module_identifiers(const pyast::Node& node);
ViewSet module_identifiers(const WalkOrder& nodes);

}  // namespace qv::facts
