// The canonical text of a tree, as Python's ast.dump prints it, and the
// masked form behind the structure hash.
#pragma once

#include <string>
#include <string_view>

#include "qv-sentinel/pyast.h"

namespace qv::pyast {

// Appends the dump of the node. Masked mode prints numbers as 0 and zeroes
// the digit runs of strings. With positions, node attributes are printed as
// ast.dump(include_attributes=True) does (used to compare with CPython).
void dump_node(const Node& n, bool masked, std::string& out, bool positions = false);

bool optional_field(K kind, std::string_view field);

}  // namespace qv::pyast
