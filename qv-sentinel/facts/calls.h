// Reading calls and chains: a call's function, arguments and keywords, the
// name at the root of an attribute/subscript/call chain and the operands of
// combinations. Results are references into the same tree.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv-sentinel/pyast.h"

namespace qv::facts {

// A Call's function; a node without one breaks the tree's invariant.
const pyast::Node& func(const pyast::Node& call);
// The node's args / keywords list; empty when it has no such list.
const std::vector<pyast::NodePtr>& args(const pyast::Node& node);
const std::vector<pyast::NodePtr>& keywords(const pyast::Node& node);
// The value of the last keyword argument with that name; ** never matches.
const pyast::Node* kw(const pyast::Node& call, std::string_view name);
bool has_named_kw(const pyast::Node& call);
// The short name of the called function: a Name's id or an Attribute's attr.
std::optional<std::string_view> call_name(const pyast::Node& call);
bool is_method_call(const pyast::Node& node, std::string_view name);

std::optional<std::string_view> root_name(const pyast::Node& node);
// The attribute names along the chain, root first.
std::vector<std::string_view> chain_attrs(const pyast::Node& node);
// The operands of a chain of | operators, left to right.
std::vector<const pyast::Node*> flatten_bitor(const pyast::Node& node);
// The sides of a comparison or of an arithmetic or bitwise BinOp.
std::optional<std::vector<const pyast::Node*>> combo_sides(const pyast::Node& node);

}  // namespace qv::facts
