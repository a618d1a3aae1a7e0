// The review of one scope and, recursively, of the functions and classes
// defined in it, each on its own copy of the enclosing scope's taint.
#include <array>

#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/facts/words.h"

namespace qv::analyzer {

namespace {

using pyast::K;

constexpr std::array<std::string_view, 15> kPriceWords = {"close", "open",  "high", "low",     "price",
                                                          "prices", "px",   "ohlc", "ohlcv",   "bar",
                                                          "bars",  "return", "returns", "ret", "rets"};

// Given the whole module's walk order, so a price-like name inside a function body is enough to
// set the module's flag.
bool names_price(const facts::WalkOrder& nodes) {
  for (const pyast::Node* n : nodes)
    if (auto id = n->name_id(); id && facts::toks_hit(*id, kPriceWords)) return true;
  return false;
}

}  // namespace

void Analyzer::analyze_scope(const std::vector<pyast::NodePtr>& body, Taint& taint, bool is_module) {
  if (cancelled()) return;
  const ScopeNodes& nodes = facts_.scope_nodes(body);
  // Bindings come first because the rule checks and the copies made for inner definitions read the
  // taint they fill.
  collect_bindings(nodes, taint);
  if (is_module) {
    // Set before the module review starts, since that review may run definitions on several
    // threads.
    set_price_data_seen(!taint.price.empty() || names_price(facts_.order));
    review_module_scope(nodes, taint);
    return;
  }
  check_rules(nodes, taint);
  // Nodes that are not definitions fall through review_definition untouched; passing false keeps
  // nested functions from being reviewed as entries.
  for (const pyast::Node* n : nodes) review_definition(*n, taint, false);
}

void Analyzer::review_definition(const pyast::Node& n, const Taint& taint, bool is_module) {
  if (n.kind == K::FunctionDef || n.kind == K::AsyncFunctionDef) {
    // A copy, so that prices marked for this function's parameters do not reach its siblings or
    // the enclosing scope.
    Taint inner = taint.clone();
    const pyast::Node& args = n.n("args");
    for (const char* field : {"args", "kwonlyargs"})
      for (const auto& a : args.list(field))
        if (auto name = a ? facts::text_field(*a, "arg") : std::nullopt; name && facts::toks_hit(*name, kPriceWords))
          inner.price.emplace(*name);
    analyze_scope(n.list("body"), inner, false);
    // Comes after analyze_scope, which has by then added the function's own bindings to inner.
    if (is_module) review_entry(n, inner);
  } else if (n.kind == K::ClassDef) {
    Taint inner = taint.clone();
    // Methods copy this taint in turn, so self resolves to the class inside their bodies.
    inner.instances.insert_or_assign(std::string("self"), std::string(facts::text_field(n, "name").value_or("")));
    analyze_scope(n.list("body"), inner, false);
  }
}

}  // namespace qv::analyzer
