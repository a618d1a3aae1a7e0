// Building the module facts: constants first, then the import aliases, then
// the array facts, which rely on the aliases being in place.
#include "qv-sentinel/facts/module_facts.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qv-sentinel/facts/array_facts.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/propagate.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/facts/shifts.h"

namespace qv {

using pyast::K;
using pyast::Node;

namespace {

// The job on a thread of its own when asked and one can be had; none
// otherwise, and the caller does the work itself.
template <class Job>
std::jthread side_thread(bool wanted, Job&& job) {
  if (!wanted) return {};
  try {
    return std::jthread(std::forward<Job>(job));
  } catch (const std::system_error&) {
    return {};
  }
}

std::string_view bound_name(const Node& alias) {
  if (auto as = facts::text_field(alias, "asname")) return *as;
  return facts::text_field(alias, "name").value_or(std::string_view());
}

template <class Hit>
bool any_node(const Node& expr, Hit hit) {
  pyast::Walk w(expr);
  while (const Node* n = w.next())
    if (hit(*n)) return true;
  return false;
}

}  // namespace

Facts Facts::build(const Node& module) {
  Facts f;
  f.order = facts::walk_order(module);
  // In a large module, what needs no constant or alias is gathered on
  // threads of their own while those are: the array facts' inputs, and the
  // scope lists that the later passes would each fill on first asking.
  const bool beside = f.order.size() >= facts::kBesideNodes;
  std::optional<facts::ArrayInputs> inputs;
  bool raised = false;
  std::jthread inputs_thread = side_thread(beside, [&] {
    inputs.emplace(f.order);
    raised = num::raised();
  });
  std::vector<std::pair<const std::vector<pyast::NodePtr>*, std::vector<const Node*>>> lists;
  std::jthread lists_thread = side_thread(beside, [&] {
    for (const Node* n : f.order)
      if (n->kind == K::FunctionDef || n->kind == K::AsyncFunctionDef || n->kind == K::ClassDef)
        lists.emplace_back(&n->list("body"), facts::iter_scope_nodes(n->list("body")));
  });
  const facts::Bindings consts = facts::const_bindings(f.order);
  f.num_consts = facts::numeric_const_names(consts);
  f.str_consts = facts::string_const_names(consts);
  f.set_import_aliases(f.order);
  if (inputs_thread.joinable()) inputs_thread.join();
  // A raise on that thread counts as one on this thread would.
  if (raised) num::set_raised(true);
  if (!inputs) inputs.emplace(f.order);
  f.set_array_facts(f.order, *inputs);
  if (lists_thread.joinable()) lists_thread.join();
  for (auto& [body, list] : lists) f.scope_lists.emplace(body, std::move(list));
  return f;
}

void Facts::set_import_aliases(const Node& module) { set_import_aliases(facts::walk_order(module)); }

void Facts::set_import_aliases(const facts::WalkOrder& nodes) {
  // These names count without any import.
  np_aliases = {"np", "numpy"};
  pd_aliases = {"pd", "pandas"};
  for (const Node* n : nodes) {
    if (n->kind == K::Import) {
      for (const auto& a : n->list("names")) {
        auto name = facts::text_field(*a, "name");
        if (name == "numpy") np_aliases.insert(std::string(bound_name(*a)));
        if (name == "pandas") pd_aliases.insert(std::string(bound_name(*a)));
      }
    } else if (n->kind == K::ImportFrom) {
      auto module_name = facts::text_field(*n, "module");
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

bool Facts::contains_reversed_window(const Node& expr, const facts::TextSet& reversed) const {
  return any_node(expr, [&](const Node& n) { return facts::reversed_window_hit(n, reversed); }) ||
         any_node(expr, [&](const Node& n) { return descending_window_hit(n); });
}

}  // namespace qv

namespace qv::facts {

ViewSet module_identifiers(const Node& node) { return module_identifiers(walk_order(node)); }

ViewSet module_identifiers(const WalkOrder& nodes) {
  ViewSet out;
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
