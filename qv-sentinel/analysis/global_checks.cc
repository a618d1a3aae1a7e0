// The checks that need the whole module: a forward-shifted label
// cross-validated without purging (QN014), and a parameter picked by an
// in-sample metric with no holdout anywhere (QN015).
#include <algorithm>
#include <array>
#include <cctype>

#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/analyzer/predicates.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/module_facts.h"
#include "qv-sentinel/facts/words.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// The sizes of these tables are written by hand. A count below the number of entries does not
// compile; one above it pads the table with empty strings, so change both together.
constexpr std::array<std::string_view, 12> kMetricWords = {"sharpe", "sharpes", "pnl",    "pnls",   "score",
                                                           "scores", "metric",  "metrics", "perf",  "profit",
                                                           "profits", "ir"};
constexpr std::array<std::string_view, 5> kSplitters = {"KFold", "GridSearchCV", "cross_validate", "cross_val_score",
                                                        "TimeSeriesSplit"};
// These take the results as an argument, as in max(scores); the table below is for methods called
// on the results, as in scores.argmax(). That is why argmax and argmin are in both.
constexpr std::array<std::string_view, 5> kPickers = {"max", "min", "sorted", "argmax", "argmin"};
constexpr std::array<std::string_view, 3> kPickingMethods = {"argmax", "argmin", "sort"};

// Matches substrings of the lower-cased identifier, so "purge" is found in PurgedKFold. The words
// passed in must be lower case themselves.
bool some_identifier_contains(const facts::ViewSet& identifiers, std::initializer_list<std::string_view> words) {
  for (std::string_view id : identifiers) {
    std::string lower(id);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view w : words)
      if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

bool metric_name(std::optional<std::string_view> id) { return id && facts::toks_hit(*id, kMetricWords); }

// Orders by line, then column: (12, 4) comes before (12, 9). A node without a position counts as
// (0, 0) and sorts ahead of the rest.
bool earlier(const pyast::Node& a, const pyast::Node& b) {
  auto key = [](const pyast::Node& n) {
    return n.pos ? std::make_pair(n.pos->lineno, n.pos->col_offset) : std::make_pair(0u, 0u);
  };
  return key(a) < key(b);
}

}  // namespace

// One metric word anywhere in the expression is enough: sharpe(run(p)) hits through the name,
// run(p).sharpe through the attribute.
bool Analyzer::metricish(const pyast::Node& expr) {
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (metric_name(n->name_id())) return true;
    if (n->kind == K::Attribute && metric_name(n->attr())) return true;
  }
  return false;
}

const pyast::Node* Analyzer::qn014_site(const facts::ViewSet& identifiers) const {
  bool label = false;
  for (const pyast::Node* n : facts_.order) {
    if (n->kind != K::Assign && n->kind != K::AnnAssign) continue;
    // Null for a bare annotation such as y: int, which has no value to look into.
    const pyast::Node* v = n->node("value");
    if (v && facts_.contains_negative_shift(*v)) {
      label = true;
      break;
    }
  }
  // Both conditions concern the module as a whole: the shifted label need not be the data handed
  // to the splitter, and one identifier that mentions purging silences the check.
  if (!label || some_identifier_contains(identifiers, {"purge", "embargo"})) return nullptr;
  const pyast::Node* first = nullptr;
  for (const pyast::Node* n : facts_.order) {
    if (n->kind != K::Call) continue;
    auto name = facts::call_name(*n);
    if (!facts::among(name, kSplitters)) continue;
    // Returns rather than continues: one TimeSeriesSplit with a gap settles the whole module, even
    // if first already holds another splitter.
    if (name == "TimeSeriesSplit" && facts::kw(*n, "gap")) return nullptr;
    // The report goes to the topmost call by position, so it does not depend on the order of
    // facts_.order.
    if (!first || earlier(*n, *first)) first = n;
  }
  return first;
}

// Works in two passes. The first gathers names of lists filled with metrics during a parameter
// sweep, and the second looks for a call that picks from one of those names.
const pyast::Node* Analyzer::qn015_site(const facts::ViewSet& identifiers) const {
  if (some_identifier_contains(identifiers, {"test", "holdout", "oos", "valid"})) return nullptr;
  facts::TextSet results;
  for (const pyast::Node* n : facts_.order) {
    // The comprehension form, as in scores = [run(p) for p in grid]. Its first generator must be
    // the sweep; then either the target's name or the element expression has to mention a metric.
    if (n->kind == K::Assign && n->n("value").kind == K::ListComp) {
      const pyast::Node& comp = n->n("value");
      const auto& gens = comp.list("generators");
      if (gens.empty() || !gens.front()) continue;
      if (!param_sweep(gens.front()->n("target"), gens.front()->n("iter"))) continue;
      for (const auto& t : n->list("targets"))
        if (auto id = t ? t->name_id() : std::nullopt; id && (metric_name(*id) || metricish(comp.n("elt"))))
          results.emplace(*id);
    } else if (n->kind == K::For && param_sweep(n->n("target"), n->n("iter"))) {
      // Walks the whole loop, so an append under a nested if or inner loop counts too. The
      // receiver must be a plain name, since results are tracked by name.
      pyast::Walk inner = n->walk();
      while (const pyast::Node* c = inner.next()) {
        if (c->kind != K::Call) continue;
        const pyast::Node& f = facts::func(*c);
        if (f.kind != K::Attribute || f.attr() != "append") continue;
        auto id = f.n("value").name_id();
        if (!id) continue;
        const auto& args = facts::args(*c);
        // With scores.append(x) the list's name is enough; with rows.append(r.sharpe) the first
        // argument decides. An append without arguments can still qualify by name.
        if (metric_name(*id) || (!args.empty() && metricish(*args.front()))) results.emplace(*id);
      }
    }
  }
  if (results.empty()) return nullptr;
  for (const pyast::Node* n : facts_.order) {
    if (n->kind != K::Call) continue;
    auto name = facts::call_name(*n);
    bool picks = false;
    // The list must itself be a positional argument: max(scores) picks, while max(f(scores)) does
    // not, because the argument there is a call.
    if (facts::among(name, kPickers))
      for (const auto& a : facts::args(*n))
        if (auto id = a->name_id(); id && results.contains(*id)) picks = true;
    if (!picks && facts::among(name, kPickingMethods)) {
      const pyast::Node& f = facts::func(*n);
      if (f.kind == K::Attribute)
        if (auto id = f.n("value").name_id(); id && results.contains(*id)) picks = true;
    }
    if (picks) return n;
  }
  return nullptr;
}

// The identifiers are gathered once and shared by both checks. The sites returned are pointers
// into the tree, which must outlive them.
Analyzer::GlobalSites Analyzer::global_sites() const {
  const facts::ViewSet identifiers = facts::module_identifiers(facts_.order);
  return {qn014_site(identifiers), qn015_site(identifiers), false, std::nullopt};
}

// A null site means the check found nothing, so each rule is reported at most once per call.
// qn014_line_ changes just when QN014 fires, and 0 there means the node has no position.
void Analyzer::check_globals(const GlobalSites& sites) {
  if (sites.qn014) {
    qn014_line_ = sites.qn014->pos ? sites.qn014->pos->lineno : 0;
    emit("QN014", *sites.qn014,
         "Cross-validating a forward-shifted label without purging \u2014 label windows overlap the fold boundary, "
         "so every fold trains on information from its own test period; use purged K-fold with an embargo.");
  }
  if (sites.qn015)
    emit("QN015", *sites.qn015,
         "Picking the best parameter by in-sample metric with no test/holdout data in sight \u2014 the winner of N "
         "trials is overfit by construction; hold out data or deflate the Sharpe for multiple trials.");
}

}  // namespace qv::analyzer
