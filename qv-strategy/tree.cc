/*
 * Walks strategy descriptions and gathers tickers, indicator references and conditions in a fixed
 * order. The walks share one pre-order helper for nodes and one recursive collector for
 * conditions, and data_tickers combines both on top of asset_universe. Condition lists hold
 * pointers into the description, so it must outlive them and stay unchanged. The walks recurse
 * once per level, so depth is bounded by the caller.
 */
#include "qv-strategy/tree.h"

#include <algorithm>

namespace qv::ir {

namespace {

// Linear search that keeps the first occurrence, so the order of discovery is the order of the
// list.
void add_unique(std::vector<std::string>& list, const std::string& t) {
  if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
}

template <typename F>
void preorder(const Node& node, const F& visit) {
  visit(node);
  for (const Node* child : node.children()) preorder(*child, visit);
}

void collect_refs(const Condition& c, std::vector<const IndicatorRef*>& out) {
  if (const auto* cmp = std::get_if<Condition::Compare>(&c.v)) {
    if (const auto* r = cmp->lhs.ind()) out.push_back(r);
    if (const auto* r = cmp->rhs.ind()) out.push_back(r);
  } else if (const auto* all = std::get_if<Condition::All>(&c.v)) {
    for (const auto& k : all->children) collect_refs(k, out);
  } else if (const auto* any = std::get_if<Condition::Any>(&c.v)) {
    for (const auto& k : any->children) collect_refs(k, out);
  } else {
    // Not is the remaining alternative; std::get throws if a new kind is added without a branch
    // here.
    collect_refs(*std::get<Condition::Not>(c.v).child, out);
  }
}

}  // namespace

std::optional<std::string> primary_ticker(const Node& node) {
  if (const auto* a = std::get_if<Node::Asset>(&node.v)) return a->ticker;
  for (const Node* child : node.children())
    if (auto t = primary_ticker(*child)) return t;
  return std::nullopt;
}

std::vector<std::string> asset_universe(const Strategy& s) {
  // Rule symbols are returned as listed, without removing repeats; check_rule in validate.cc
  // refuses duplicates.
  if (const auto* r = s.rule()) return r->symbols;
  const auto& a = *s.allocation();
  std::vector<std::string> out;
  preorder(a.root, [&](const Node& n) {
    if (const auto* asset = std::get_if<Node::Asset>(&n.v)) add_unique(out, asset->ticker);
  });
  // Added after the tree, so a cash ticker that is also an asset keeps its earlier place.
  if (a.cash_ticker && !a.cash_ticker->empty()) add_unique(out, *a.cash_ticker);
  return out;
}

std::vector<const IndicatorRef*> condition_refs(const Condition& c) {
  std::vector<const IndicatorRef*> out;
  collect_refs(c, out);
  return out;
}

std::vector<const Condition*> iter_conditions(const Node& node) {
  std::vector<const Condition*> out;
  preorder(node, [&](const Node& n) {
    if (const auto* i = std::get_if<Node::If>(&n.v)) out.push_back(&i->condition);
  });
  return out;
}

std::vector<std::string> data_tickers(const Strategy& s) {
  // Starting from the traded tickers puts them first. With assets A, B and a condition on B and C,
  // the result is A, B, C.
  std::vector<std::string> out = asset_universe(s);
  std::vector<const Condition*> conds;
  if (const auto* r = s.rule()) {
    // This order of the four rules fixes the order in which new condition tickers appear.
    for (const auto* c : {&r->long_entry, &r->long_exit, &r->short_entry, &r->short_exit})
      if (*c) conds.push_back(&**c);
  } else {
    conds = iter_conditions(s.allocation()->root);
  }
  for (const Condition* c : conds)
    for (const IndicatorRef* ref : condition_refs(*c))
      if (ref->ticker) add_unique(out, *ref->ticker);
  if (const auto* a = s.allocation()) {
    // A second walk, so that score tickers come after the condition tickers of the whole tree.
    preorder(a->root, [&](const Node& n) {
      if (const auto* f = std::get_if<Node::Filter>(&n.v))
        for (const auto& term : f->score)
          if (term.ticker) add_unique(out, *term.ticker);
    });
  }
  return out;
}

}  // namespace qv::ir
