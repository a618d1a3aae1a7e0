// The nodes of one scope, the items of dict-shaped registries, and the
// recording of bound names.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// Every node of a body in source order, without descending into nested
// function or class definitions (which are themselves included).
std::vector<const pyast::Node*> iter_scope_nodes(const std::vector<pyast::NodePtr>& body);
// The items of a dict display or of a call of the name dict.
std::optional<RegistryItems> registry_items(const pyast::Node& node);
void note(Bindings& bindings, std::string_view name, const pyast::Node* value);
// Every parameter of a function definition or lambda, with no value.
void note_params(Bindings& bindings, const pyast::Node& definition);

}  // namespace qv::facts
