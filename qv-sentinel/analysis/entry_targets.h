// The entry flow's reading of expressions and targets: the parts of an
// expression whose future data does not reach its result, and what a
// binding target marks once its value is future.
#pragma once

#include <string_view>
#include <unordered_set>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer::entry_flow {

// Whole subtrees: labels, len/train/lstsq/polyfit arguments, the y of
// cross_val_predict, fitting calls, the receivers of NaN tests and of
// shifts that are not negative, and the receivers of size, index, shape,
// dtype, dtypes and columns.
std::unordered_set<const pyast::Node*> exempt_ids(const Facts& facts, const pyast::Node& expr);

// Names (or columns) known to carry future data in the entry flow: the
// scope's own set, less the names the function assigns itself, with what the
// flow adds on top. Reading through the scope's set spares each function a
// copy of it.
class FlowNames {
 public:
  FlowNames() = default;
  FlowNames(const facts::TextSet& inherited, const facts::TextSet* shadowed = nullptr)
      : inherited_(&inherited), shadowed_(shadowed) {}

  bool contains(std::string_view name) const {
    if (own_.contains(name)) return true;
    return inherited_ && inherited_->contains(name) && !(shadowed_ && shadowed_->contains(name));
  }
  void emplace(std::string_view name) {
    if (!contains(name)) own_.emplace(name);
  }

 private:
  const facts::TextSet* inherited_ = nullptr;
  const facts::TextSet* shadowed_ = nullptr;
  facts::TextSet own_;
};

// A Name marks its id, a subscript by a text constant its column, any other
// subscript its root name; lists and tuples mark each element.
template <class Names>
void bind_target(const pyast::Node& target, Names& names, Names& cols) {
  switch (target.kind) {
    case pyast::K::List:
    case pyast::K::Tuple:
      for (const auto& e : target.list("elts"))
        if (e) bind_target(*e, names, cols);
      break;
    case pyast::K::Subscript:
      if (auto s = target.n("slice").str_const()) {
        cols.emplace(*s);
      } else if (auto root = facts::root_name(target); root && !root->empty()) {
        names.emplace(*root);
      }
      break;
    case pyast::K::Name:
      if (auto id = target.name_id()) names.emplace(*id);
      break;
    default: break;
  }
}

}  // namespace qv::analyzer::entry_flow
