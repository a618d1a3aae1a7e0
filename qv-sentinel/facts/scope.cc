/*
 * Flattens one scope into a node list sorted by source position, reads dict-shaped expressions as
 * key and value items, and records which names are bound to what. Bindings keeps its entries in a
 * sequence with an index by name beside it, so lookups go by name while iteration follows first
 * insertion. Node pointers handed out here point into the parsed tree, which therefore has to
 * outlive them.
 */
#include "qv-sentinel/facts/scope.h"

#include <algorithm>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/fields.h"

namespace qv::facts {

using pyast::K;
using pyast::Node;

namespace {

bool is_definition(K k) { return k == K::FunctionDef || k == K::AsyncFunctionDef || k == K::ClassDef; }

// An unpacking such as **m has no argument name and gives an empty key.
std::optional<Key> keyword_key(const Node& keyword) {
  if (auto a = text_field(keyword, "arg")) return Key{std::string(*a)};
  return std::nullopt;
}

void note_arg(Bindings& bindings, const Node& arg) {
  note(bindings, text_field(arg, "arg").value_or(std::string_view()), nullptr);
}

}  // namespace

const Bindings::Entry* Bindings::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Bindings::Entry& Bindings::entry(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return entries_[it->second];
  // The size is read before the append, so it is exactly the position the new entry will take.
  // Swapping the two steps would leave the index one too high.
  index_.emplace(std::string(name), entries_.size());
  return entries_.emplace_back(Entry{std::string(name), {}});
}

std::vector<const Node*> iter_scope_nodes(const std::vector<pyast::NodePtr>& body) {
  std::vector<const Node*> out, stack;
  for (const auto& s : body) stack.push_back(s.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    if (!is_definition(n->kind))
      n->each_child([&](const Node& c) { stack.push_back(&c); });
  }
  // The stack yields nodes out of source order, so they are sorted afterwards. Stability matters
  // for ties: in x = y.z the Assign and Name x start at the same place, and the parent stays first
  // because it was visited first.
  std::stable_sort(out.begin(), out.end(), [](const Node* a, const Node* b) {
    if (!a->pos || !b->pos) return !a->pos && b->pos;
    if (a->pos->lineno != b->pos->lineno) return a->pos->lineno < b->pos->lineno;
    return a->pos->col_offset < b->pos->col_offset;
  });
  return out;
}

}  // namespace qv::facts

namespace qv {

// The cache key is the address of the body vector, not its contents, so a copy of the same body
// would be walked again.
const std::vector<const pyast::Node*>& Facts::scope_nodes(const std::vector<pyast::NodePtr>& body) const {
  auto it = scope_lists.find(&body);
  if (it == scope_lists.end()) it = scope_lists.emplace(&body, facts::iter_scope_nodes(body)).first;
  return it->second;
}

}  // namespace qv

namespace qv::facts {

std::optional<RegistryItems> registry_items(const Node& node) {
  if (node.kind == K::Dict) {
    RegistryItems r;
    const pyast::F* kf = node.field("keys");
    auto* keys = kf ? std::get_if<pyast::fv::OptNodes>(kf) : nullptr;
    const auto& values = node.list("values");
    std::size_t n = keys ? std::min(keys->items.size(), values.size()) : 0;
    for (std::size_t i = 0; i < n; ++i) {
      RegistryItem& item = r.items.emplace_back(RegistryItem{std::nullopt, values[i].get()});
      // A null key marks an unpacking such as {**base}; the item stays in the list with an empty
      // key.
      if (const Node* key = keys->items[i].get()) item.key.emplace(std::in_place_type<const Node*>, key);
    }
    return r;
  }
  if (node.kind == K::Call && func(node).name_id() == "dict") {
    RegistryItems r;
    for (const auto& k : keywords(node)) r.items.push_back({keyword_key(*k), &k->n("value")});
    // In dict(base, a=f) only a becomes an item; the flag tells the caller that more entries may
    // come from base.
    r.has_positional = !args(node).empty();
    return r;
  }
  return std::nullopt;
}

void note(Bindings& bindings, std::string_view name, const Node* value) {
  bindings.entry(name).values.push_back(value);
}

void note_params(Bindings& bindings, const Node& definition) {
  const Node& a = definition.n("args");
  // The order here fixes the order of new entries: for f(p, /, a, *va, k) it is a, k, p, va, not
  // the written order.
  for (const char* list : {"args", "kwonlyargs", "posonlyargs"})
    for (const auto& arg : a.list(list)) note_arg(bindings, *arg);
  for (const char* one : {"vararg", "kwarg"})
    if (const Node* arg = a.node(one)) note_arg(bindings, *arg);
}

}  // namespace qv::facts
