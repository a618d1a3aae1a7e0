// Building the module facts: constants first, then the import aliases, then
// the array facts, which rely on the aliases being in place.
#include "qv-sentinel/facts/module_facts.h"

#include <optional>
#include <utility>
#include <vector>

#include "qv-sentinel/facts/array_facts.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/propagate.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/facts/shifts.h"
#include "qv-sentinel/parts.h"

namespace qv {

using pyast::K;
using pyast::Node;

namespace {

// The name after "as" wins. Without one the dotted name is kept whole, so import a.b gives "a.b".
// The view points into the tree.
std::string_view bound_name(const Node& alias) {
  if (auto as = facts::text_field(alias, "asname")) return *as;
  return facts::text_field(alias, "name").value_or(std::string_view());
}

// Stops at the first hit; the expression itself is tested too.
template <class Hit>
bool any_node(const Node& expr, Hit hit) {
  pyast::Walk w(expr);
  while (const Node* n = w.next())
    if (hit(*n)) return true;
  return false;
}

}  // namespace

// The node order is complete before the parts start, because all of them read it. Each part writes
// to members or locals that no other part touches, which is what lets them run side by side
// without a lock.
Facts Facts::build(const Node& module) {
  Facts f;
  f.order = facts::walk_order(module);
  // In a large module, what needs no constant or alias is gathered beside
  // those: the array facts' inputs, and the scope lists that the later
  // passes would each fill on first asking.
  const bool beside = f.order.size() >= facts::kBesideNodes;
  std::optional<facts::ArrayInputs> inputs;
  std::vector<std::pair<const std::vector<pyast::NodePtr>*, std::vector<const Node*>>> lists;
  run_parts(3, beside, [&](std::size_t part) {
    if (part == 1) {
      inputs.emplace(f.order);
    } else if (part == 2) {
      // In a small module the lists are left to be gathered on first asking.
      if (!beside) return;
      // The key is the address of the body vector inside the tree, so a later lookup must pass
      // that same vector and not a copy.
      for (const Node* n : f.order)
        if (n->kind == K::FunctionDef || n->kind == K::AsyncFunctionDef || n->kind == K::ClassDef)
          lists.emplace_back(&n->list("body"), facts::iter_scope_nodes(n->list("body")));
    } else {
      // Both constant passes share these bindings and only read them; each fills its own map.
      const facts::Bindings consts = facts::const_bindings(f.order);
      run_parts(2, beside, [&](std::size_t kind) {
        if (kind == 0) f.num_consts = facts::numeric_const_names(consts);
        else f.str_consts = facts::string_const_names(consts);
      });
      f.set_import_aliases(f.order);
    }
  });
  // Has to follow run_parts: it needs the constants and aliases of one part and the inputs that
  // another part emplaced.
  f.set_array_facts(f.order, *inputs);
  // emplace keeps a list that is already stored for the same body.
  for (auto& [body, list] : lists) f.scope_lists.emplace(body, std::move(list));
  return f;
}

void Facts::set_import_aliases(const Node& module) { set_import_aliases(facts::walk_order(module)); }

// Both alias sets are replaced on a call, whereas from_imports is only added to, so entries from
// an earlier call remain.
void Facts::set_import_aliases(const facts::WalkOrder& nodes) {
  // These names count without any import.
  np_aliases = {"np", "numpy"};
  pd_aliases = {"pd", "pandas"};
  for (const Node* n : nodes) {
    if (n->kind == K::Import) {
      for (const auto& a : n->list("names")) {
        // The whole dotted name is compared: import numpy as xp adds "xp", but import numpy.linalg
        // adds nothing.
        auto name = facts::text_field(*a, "name");
        if (name == "numpy") np_aliases.insert(std::string(bound_name(*a)));
        if (name == "pandas") pd_aliases.insert(std::string(bound_name(*a)));
      }
    } else if (n->kind == K::ImportFrom) {
      auto module_name = facts::text_field(*n, "module");
      // Submodules such as numpy.random are skipped as well. When a local name is imported twice,
      // the later node in the order replaces the earlier record.
      if (module_name != "numpy" && module_name != "pandas") continue;
      for (const auto& a : n->list("names"))
        from_imports.insert_or_assign(
            std::string(bound_name(*a)),
            facts::ImportedName{std::string(*module_name),
                                std::string(facts::text_field(*a, "name").value_or(std::string_view()))});
    }
  }
}

bool Facts::contains_slice_realign(const Node& expr) const {
  return any_node(expr, [&](const Node& n) { return is_slice_realign(n); });
}

bool Facts::contains_negative_shift(const Node& expr) const {
  return any_node(expr, [&](const Node& n) { return is_negative_shift(n); });
}

// The second walk runs only if the first finds nothing. The caller supplies the names known to
// hold reversed data.
bool Facts::contains_reversed_window(const Node& expr, const facts::TextSet& reversed) const {
  return any_node(expr, [&](const Node& n) { return facts::reversed_window_hit(n, reversed); }) ||
         any_node(expr, [&](const Node& n) { return descending_window_hit(n); });
}

}  // namespace qv

namespace qv::facts {

ViewSet module_identifiers(const Node& node) { return module_identifiers(walk_order(node)); }

// The set holds views into the tree and must not outlive it.
ViewSet module_identifiers(const WalkOrder& nodes) {
  ViewSet out;
  // Nodes without a name add nothing, such as the keyword node of f(**kw).
  auto take = [&](std::optional<std::string_view> s) {
    if (s) out.insert(*s);
  };
  for (const Node* n : nodes) {
    switch (n->kind) {
      case K::FunctionDef:
      case K::AsyncFunctionDef:
      case K::ClassDef: take(text_field(*n, "name")); break;
      case K::Attribute: take(n->attr()); break;
      case K::Name: take(n->name_id()); break;
      case K::arg: take(text_field(*n, "arg")); break;
      case K::keyword: take(text_field(*n, "arg")); break;
      case K::alias: take(bound_name(*n)); break;
      default: break;
    }
  }
  return out;
}

}  // namespace qv::facts
