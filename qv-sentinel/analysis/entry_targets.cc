/*
 * Collects the nodes of an expression whose data does not flow into its result, so that a search
 * for future data can pass over them. A single walk looks at attributes and calls, and a match
 * puts a whole subtree into the set. Nested matches may overlap, since the set drops duplicates.
 */
#include "qv-sentinel/analysis/entry_targets.h"

#include <array>

#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/words.h"

namespace qv::analyzer::entry_flow {

namespace {

using pyast::K;

void add_subtree(const pyast::Node& root, std::unordered_set<const pyast::Node*>& out) {
  pyast::Walk walk = root.walk();
  while (const pyast::Node* n = walk.next()) out.insert(n);
}

constexpr std::array<std::string_view, 4> kArgumentsExempt = {"len", "train", "lstsq", "polyfit"};
constexpr std::array<std::string_view, 4> kNanTests = {"isna", "notna", "isnull", "notnull"};
constexpr std::array<std::string_view, 6> kMetadata = {"size", "index", "shape", "dtype", "dtypes", "columns"};

}  // namespace

std::unordered_set<const pyast::Node*> exempt_ids(const Facts& facts, const pyast::Node& expr) {
  std::unordered_set<const pyast::Node*> out;
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind == K::Attribute) {
      if (facts::among(n->attr(), kMetadata)) add_subtree(n->n("value"), out);
      continue;
    }
    if (n->kind != K::Call) continue;
    // Done before the callee's name is looked at, so a label= argument is exempt in a call of
    // whatever name.
    for (const auto& kw : facts::keywords(*n)) {
      auto* arg = std::get_if<pyast::fv::OptStr>(kw->field("arg"));
      if (arg && arg->s == "label") add_subtree(kw->n("value"), out);
    }
    auto name = facts::call_name(*n);
    if (facts::among(name, kArgumentsExempt)) {
      for (const auto& a : facts::args(*n)) add_subtree(*a, out);
      for (const auto& kw : facts::keywords(*n)) add_subtree(kw->n("value"), out);
      continue;
    }
    if (name == "cross_val_predict") {
      for (const auto& kw : facts::keywords(*n)) {
        auto* arg = std::get_if<pyast::fv::OptStr>(kw->field("arg"));
        if (arg && arg->s == "y") add_subtree(kw->n("value"), out);
      }
      // y may also come as the third positional argument, index 2.
      if (facts::args(*n).size() >= 3) add_subtree(*facts::args(*n)[2], out);
      continue;
    }
    const pyast::Node& f = facts::func(*n);
    if (f.kind != K::Attribute) continue;
    auto attr = f.attr();
    if (attr == "fit" || attr == "partial_fit") {
      // The whole call goes in, receiver and arguments alike, whereas the branch below exempts the
      // receiver alone.
      add_subtree(*n, out);
    } else if (facts::among(attr, kNanTests) || (attr == "shift" && !facts.is_negative_shift(*n))) {
      add_subtree(f.n("value"), out);
    }
  }
  return out;
}

}  // namespace qv::analyzer::entry_flow
