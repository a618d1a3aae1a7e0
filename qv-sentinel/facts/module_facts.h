// The identifiers a module uses, for the module-wide checks.
#pragma once

#include <cstddef>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// From this many nodes on, a module's independent passes run on threads
// beside each other; below it a thread costs more than it saves.
inline constexpr std::size_t kBesideNodes = 20000;

// Definition, attribute, name, parameter and keyword names and import
// aliases (dotted names kept whole).
ViewSet module_identifiers(const pyast::Node& node);
ViewSet module_identifiers(const WalkOrder& nodes);

}  // namespace qv::facts
