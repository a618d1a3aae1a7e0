// Constant bindings of a module and their propagation through chains of
// names: a name is a constant only when every binding it has anywhere in the
// file resolves to one and the same number or text. Scopes play no part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// Every binding of every name, in walk order; a binding that is not a plain
// value (parameter, loop or unpacking target, augmented assignment) has none.
Bindings const_bindings(const pyast::Node& module);
Bindings const_bindings(const WalkOrder& nodes);
TextMap<num::PyNum> numeric_const_names(const pyast::Node& module);
TextMap<std::string> string_const_names(const pyast::Node& module);
// The same from bindings already collected.
TextMap<num::PyNum> numeric_const_names(const Bindings& bindings);
TextMap<std::string> string_const_names(const Bindings& bindings);
// Notes every Name under the node (the node itself included) with no value.
void note_names_in(Bindings& bindings, const pyast::Node& node);
// The texts of the str literals under the node, in walk order.
std::vector<std::string> string_constants(const pyast::Node& node);

}  // namespace qv::facts

namespace qv::propagate {

// One run of propagation for one kind of value.
template <class V>
struct Ctx {
  const facts::Bindings& bindings;
  facts::TextMap<std::optional<V>> memo;
  std::optional<V> (*leaf)(const pyast::Node&);
  bool (*equal)(const V&, const V&);
  V (*negate)(const V&);  // null for texts
};

// The value of a name through all its bindings; `looking` holds the names
// being looked up, outermost first, and cuts cycles.
template <class V>
std::optional<V> lookup(Ctx<V>& ctx, std::string_view name, const std::vector<std::string>& looking);
template <class V>
std::optional<V> resolve(Ctx<V>& ctx, const pyast::Node* node, const std::vector<std::string>& looking);

}  // namespace qv::propagate
