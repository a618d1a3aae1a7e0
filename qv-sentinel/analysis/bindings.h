// What binding statements bind: the plain names paired with the values they
// receive (their targets: analyzer/targets.h), and the function names that list variables are
// seen to hold. Reads of the tree only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/analyzer/targets.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// (name, value) for each plain-name target of an Assign or NamedExpr.
std::vector<std::pair<std::string_view, const pyast::Node*>> binding_pairs(const pyast::Node& stmt);
// The plain names of a list or tuple literal; none for any other expression.
std::optional<std::vector<std::string>> list_literal_names(const pyast::Node& expr);
// The function names each list variable holds over the nodes, in the order
// given: literals bound to it, appends, inserts, extends with a literal and
// += of a literal. Rebinding never clears what a list held.
FuncLists func_list_bindings(std::span<const pyast::Node* const> nodes);
// A list field whose items may be absent (a Dict's keys, kw_defaults); null
// items stand for the absent ones, and another shape gives an empty list.
const std::vector<pyast::NodePtr>& optional_items(const pyast::Node& node, std::string_view field);

}  // namespace qv::analyzer
