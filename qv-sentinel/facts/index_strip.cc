// Index stripping and realignment: whether an expression's value has lost
// its pandas index, what head offset such index-free data carries, and
// whether a re-labelling call puts data cut at one offset onto labels cut
// at a smaller one.
#include <algorithm>
#include <array>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/words.h"
#include "qv-sentinel/facts/record.h"

namespace qv {

using facts::among;
using pyast::K;
using pyast::Node;

namespace {

// Null when the call has no positional argument, so callers must test the result before using it.
const Node* first_positional(const Node& call) {
  const auto& a = facts::args(call);
  return a.empty() ? nullptr : a[0].get();
}

}  // namespace

// Walks down through unary operators and subscripts in a loop until a node decides the answer, and
// recurses only for the sides of a combination. For -df.values[5:] it steps from the minus to the
// subscript to the attribute values, which answers true.
bool Facts::strips_index(const Node& node) const {
  const Node* n = &node;
  for (;;) {
    switch (n->kind) {
      case K::UnaryOp: n = &n->n("operand"); continue;
      case K::ListComp: return true;
      case K::Call: {
        const Node& f = facts::func(*n);
        if (f.kind == K::Attribute) {
          if (among(f.attr(), std::array<std::string_view, 3>{"tolist", "to_list", "to_numpy"})) return true;
          auto owner = f.n("value").name_id();
          // This settles every remaining attribute call, without looking at whether the receiver
          // is stripped: df.values.sum() is false because its owner is not a plain name.
          return owner && np_aliases.contains(*owner) && among(f.attr(), facts::kNumpyCopies);
        }
        if (auto id = f.name_id()) {
          // The map is keyed by the local name, while the comparison uses the imported one, so a
          // function imported under an alias is still recognised.
          if (auto it = from_imports.find(*id);
              it != from_imports.end() && it->second.module == "numpy" &&
              among(std::string_view(it->second.name), facts::kNumpyCopies))
            return true;
          return *id == "list" && facts::args(*n).size() == 1;
        }
        return false;
      }
      case K::Attribute: return n->attr() == "array" || n->attr() == "values";
      case K::Subscript: n = &n->n("value"); continue;
      // The binding is not followed here; the answer is whatever index_stripped already holds for
      // the name.
      case K::Name: return index_stripped.contains(*n->name_id());
      default: {
        auto sides = facts::combo_sides(*n);
        if (!sides) return false;
        bool any = false;
        for (const Node* side : *sides) {
          // Constants carry no index and are skipped, so a.values > 0 is stripped. One side that
          // may keep its index makes the whole false, as in a.values * b, and with constants
          // alone, as in 1 + 2, any stays false.
          if (side->kind == K::Constant) continue;
          if (!strips_index(*side)) return false;
          any = true;
        }
        return any;
      }
    }
  }
}

// Answers for three forms: a name with a recorded offset, reset_index with drop, and a pandas
// constructor given index-free data and no labels. In pd.Series(x[3:].values) the data is stripped
// and cut at 3, so the offset is 3 with base x.
std::optional<HeadOffset> Facts::erased_offset(const Node& node) const {
  if (auto id = node.name_id()) {
    auto it = erased_offsets.find(*id);
    if (it == erased_offsets.end()) return std::nullopt;
    return it->second;
  }
  if (node.kind != K::Call) return std::nullopt;
  const Node& f = facts::func(node);
  if (f.attr() == "reset_index") {
    const Node* drop = facts::kw(node, "drop");
    // Comparing with 1 accepts both drop=True and drop=1. Without drop, pandas keeps the old index
    // as data, so nothing counts as erased.
    if (drop && facts::const_eq_int(*drop, 1)) return binding_head_offset(f.n("value"), head_offsets);
    return std::nullopt;
  }
  bool ctor = false;
  if (f.kind == K::Attribute) {
    auto owner = f.n("value").name_id();
    ctor = owner && pd_aliases.contains(*owner) && (f.attr() == "DataFrame" || f.attr() == "Series");
  } else if (auto id = f.name_id()) {
    ctor = is_from_import(*id, "pandas", "DataFrame") || is_from_import(*id, "pandas", "Series");
  }
  // An index keyword or a second positional argument may supply labels, so the result would no
  // longer have a fresh index.
  if (!ctor || facts::kw(node, "index") || facts::args(node).size() >= 2) return std::nullopt;
  const Node* data = facts::kw(node, "data");
  if (!data) data = first_positional(node);
  // Data that still has its index passes its labels on to the new object, so pd.Series(x[3:])
  // erases nothing.
  if (!data || !strips_index(*data)) return std::nullopt;
  return binding_head_offset(*data, head_offsets);
}

// Splits a re-labelling call into the data and the labels it receives, as pointers into the tree
// of node. Constructors need both parts given; for set_axis the data is the receiver.
std::optional<facts::RealignParts> Facts::realign_parts(const Node& node) const {
  if (node.kind != K::Call) return std::nullopt;
  const Node& f = facts::func(node);
  const auto& positional = facts::args(node);
  if (is_rewrap_ctor(f)) {
    const Node* data = facts::kw(node, "data");
    if (!data) data = first_positional(node);
    // The keyword is looked up first and the second positional argument is only the fallback.
    const Node* labels = facts::kw(node, "index");
    if (!labels && positional.size() >= 2) labels = positional[1].get();
    if (data && labels) return facts::RealignParts{data, labels};
    return std::nullopt;
  }
  if (f.attr() == "set_axis") {
    const Node* axis = facts::kw(node, "axis");
    if (!axis && positional.size() >= 2) axis = positional[1].get();
    // A missing axis counts as the row axis. An axis that is given must be recognised as 0, so
    // set_axis(idx, axis=1) relabels columns and is left out.
    if (axis && !axis_is(*axis, 0)) return std::nullopt;
    const Node* labels = facts::kw(node, "labels");
    if (!labels) labels = first_positional(node);
    if (!labels) return std::nullopt;
    return facts::RealignParts{&f.n("value"), labels};
  }
  return std::nullopt;
}

// Both parts need a known head offset. The comparison is strict: x[5:] put onto x.index[:-5]
// matches, while data and labels both cut at 3 stay aligned.
bool Facts::is_slice_realign(const Node& node) const {
  auto parts = realign_parts(node);
  if (!parts) return false;
  auto data = slice_head_offset(*parts->data);
  if (!data) return false;
  auto labels = slice_head_offset(*parts->labels);
  return labels && *data > *labels;
}

// Only a bare name is traced back to its base: with r = x[1:], data r gives x, but r.values gives
// r, the root of the chain.
std::optional<std::string> Facts::realign_data_root(const Node& node) const {
  auto parts = realign_parts(node);
  if (!parts) return std::nullopt;
  if (auto id = parts->data->name_id()) {
    auto it = head_offsets.find(*id);
    // Without a non-empty base to report, the name itself is the root.
    if (it != head_offsets.end() && it->second.base && !it->second.base->empty()) return *it->second.base;
    return std::string(*id);
  }
  auto root = facts::root_name(*parts->data);
  if (!root) return std::nullopt;
  return std::string(*root);
}

}  // namespace qv
