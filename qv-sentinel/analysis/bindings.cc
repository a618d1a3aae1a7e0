/*
 * Reads bindings of plain names from the syntax tree, without judging what the values mean.
 * Attribute, subscript and tuple targets are left out, since plain_name accepts just a Name node.
 * func_list_bindings builds on list_literal_names to gather, per list name, the names put into
 * that list by literals, +=, append, insert and extend.
 */
#include "qv-sentinel/analysis/bindings.h"

#include "qv-sentinel/facts/calls.h"

namespace qv::analyzer {

namespace {

using pyast::K;

std::optional<std::string_view> plain_name(const pyast::Node& n) {
  if (n.kind != K::Name) return std::nullopt;
  return n.name_id();
}

}  // namespace

std::vector<std::pair<std::string_view, const pyast::Node*>> binding_pairs(const pyast::Node& stmt) {
  std::vector<std::pair<std::string_view, const pyast::Node*>> out;
  if (stmt.kind == K::Assign) {
    // For a = b = v the two pairs share one value node. The pointers lead into the tree, which
    // must outlive them.
    const pyast::Node& value = stmt.n("value");
    for (const auto& t : stmt.list("targets"))
      if (t)
        if (auto id = plain_name(*t)) out.emplace_back(*id, &value);
  } else if (stmt.kind == K::NamedExpr) {
    const pyast::Node& value = stmt.n("value");
    if (auto id = plain_name(stmt.n("target"))) out.emplace_back(*id, &value);
  }
  return out;
}

std::optional<std::vector<std::string>> list_literal_names(const pyast::Node& expr) {
  // No result means the expression is not a list or tuple; an empty result means a literal without
  // plain names, such as [] or [1].
  if (expr.kind != K::List && expr.kind != K::Tuple) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : expr.list("elts"))
    if (e)
      if (auto id = plain_name(*e)) names.emplace_back(*id);
  return names;
}

const std::vector<pyast::NodePtr>& optional_items(const pyast::Node& node, std::string_view field) {
  // Static, so that a reference to it can be returned when the field is missing or holds no node
  // list.
  static const std::vector<pyast::NodePtr> none;
  const pyast::F* f = node.field(field);
  if (auto* v = f ? std::get_if<pyast::fv::OptNodes>(f) : nullptr) return v->items;
  if (auto* v = f ? std::get_if<pyast::fv::Nodes>(f) : nullptr) return v->items;
  return none;
}

FuncLists func_list_bindings(std::span<const pyast::Node* const> nodes) {
  FuncLists lists;
  for (const pyast::Node* n : nodes) {
    switch (n->kind) {
      case K::Call: {
        const pyast::Node& f = facts::func(*n);
        if (f.kind != K::Attribute) break;
        auto list = plain_name(f.n("value"));
        if (!list) break;
        auto attr = f.attr();
        if (attr == "append" || attr == "insert") {
          std::vector<std::string> names;
          // In fs.insert(0, f) the index is no plain name, so f alone is collected.
          for (const auto& a : facts::args(*n))
            if (auto id = plain_name(*a)) names.emplace_back(*id);
          merge_func_list(lists, *list, names);
        } else if (attr == "extend" && !facts::args(*n).empty()) {
          if (auto names = list_literal_names(*facts::args(*n).front())) merge_func_list(lists, *list, *names);
        }
        break;
      }
      case K::Assign: {
        auto names = list_literal_names(n->n("value"));
        if (!names) break;
        for (const auto& t : n->list("targets"))
          if (t)
            if (auto id = plain_name(*t)) merge_func_list(lists, *id, *names);
        break;
      }
      case K::AugAssign:
        // Of the augmented forms just += adds to a list; its target and value are then read like
        // those of an annotated assignment, whose value may be missing.
        if (n->op() != "Add") break;
        [[fallthrough]];
      case K::AnnAssign: {
        const pyast::Node* value = n->node("value");
        auto target = plain_name(n->n("target"));
        if (!value || !target) break;
        if (auto names = list_literal_names(*value)) merge_func_list(lists, *target, *names);
        break;
      }
      default: break;
    }
  }
  return lists;
}

}  // namespace qv::analyzer
