// The entry functions' returns: which functions hand positions to the
// backtest, and whether what they return is built from future data,
// followed through their own assignments, tuple positions, splits and
// local functions.
#include <unordered_map>

#include "qv-sentinel/analysis/bindings.h"
#include "qv-sentinel/analysis/entry_targets.h"
#include "qv-sentinel/analysis/analyzer.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/scope.h"

namespace qv::analyzer {

namespace {

using pyast::K;

bool is_def(const pyast::Node& n) { return n.kind == K::FunctionDef || n.kind == K::AsyncFunctionDef; }
std::string_view name_of(const pyast::Node& n) { return facts::text_field(n, "name").value_or(""); }

bool has_starred(const std::vector<pyast::NodePtr>& items) {
  for (const auto& e : items)
    if (e && e->kind == K::Starred) return true;
  return false;
}

// A local function whose every return gives a list or tuple of k plain
// elements, with at least one return.
const pyast::Node* local_function(const pyast::Node& module, std::string_view name, std::size_t k,
                                  std::vector<const pyast::Node*>& returns) {
  // The first definition in the module's body that bears the name is taken; nested ones and
  // methods are not considered.
  const pyast::Node* def = nullptr;
  for (const auto& s : module.list("body"))
    if (s && is_def(*s) && name_of(*s) == name) {
      def = s.get();
      break;
    }
  if (!def) return nullptr;
  returns.clear();
  for (const pyast::Node* n : facts::iter_scope_nodes(def->list("body"))) {
    if (n->kind != K::Return) continue;
    const pyast::Node* v = n->node("value");
    // A bare return, a value that is no list or tuple, or a wrong length rejects the function
    // outright, so callers may index elts up to k. After a rejection, returns may be partly filled
    // and is not to be used.
    if (!v || (v->kind != K::List && v->kind != K::Tuple) || v->list("elts").size() != k || has_starred(v->list("elts")))
      return nullptr;
    returns.push_back(v);
  }
  return returns.empty() ? nullptr : def;
}

}  // namespace

void Analyzer::select_entries() { entry_funcs_ = entry_functions(); }

// Top-level functions named strategy win, duplicates included; without one, the entries are the
// top-level functions that nothing outside their own definition mentions.
std::unordered_set<const pyast::Node*> Analyzer::entry_functions() const {
  std::unordered_set<const pyast::Node*> entries;
  std::vector<const pyast::Node*> candidates;
  for (const auto& s : module_.list("body"))
    if (s && is_def(*s)) candidates.push_back(s.get());
  bool named = false;
  for (const pyast::Node* c : candidates)
    if (name_of(*c) == "strategy") {
      entries.insert(c);
      named = true;
    }
  if (named) return entries;
  // A candidate is referred to when the module names it more often than
  // its own definition does.
  std::unordered_map<std::string_view, std::size_t> uses;
  for (const pyast::Node* n : facts_.order)
    if (auto id = n->name_id()) ++uses[*id];
  for (const pyast::Node* c : candidates) {
    const std::string_view name = name_of(*c);
    auto it = uses.find(name);
    // Recursion must not count as use: a function named once, inside itself, has one use and one
    // of its own and is still an entry; a further mention elsewhere makes it 2 against 1 and rules
    // it out.
    std::size_t own = 0;
    if (it != uses.end()) {
      pyast::Walk inside = c->walk();
      while (const pyast::Node* n = inside.next()) own += n->name_id() == name;
    }
    if (it == uses.end() || it->second == own) entries.insert(c);
  }
  return entries;
}

void Analyzer::review_entry(const pyast::Node& function, const Taint& taint) {
  // The entry set is filled on first use unless select_entries ran before.
  if (!entry_funcs_) select_entries();
  if (!entry_funcs_->contains(&function)) return;
  ScopeNodes nodes = facts::iter_scope_nodes(function.list("body"));
  // Names the function assigns itself hide the scope's marks, so they count as future only if the
  // flow below marks them. Columns get no such hiding; their names go to scratch and are dropped.
  facts::TextSet assigned, scratch;
  for (const pyast::Node* n : nodes) {
    if (n->kind != K::Assign && n->kind != K::AugAssign && n->kind != K::AnnAssign && n->kind != K::NamedExpr) continue;
    for (const pyast::Node* t : targets_of(*n)) entry_flow::bind_target(*t, assigned, scratch);
  }
  entry_flow::FlowNames names(taint.future.get(), &assigned);
  entry_flow::FlowNames cols(taint.future_cols.get());
  derive(nodes, names, cols, taint, false);
  for (const pyast::Node* n : nodes) {
    if (n->kind != K::Return) continue;
    const pyast::Node* v = n->node("value");
    if (!v) continue;
    if (auto why = flow_future(*v, names, cols, taint))
      emit("QN005", *v,
           "The positions '" + std::string(name_of(function)) + "' returns are built from future data (" + *why +
               "): position t depends on bars after t, so the backtest trades on prices it could not know. Lag the "
               "signal with .shift(1) instead of reaching ahead.");
  }
}

// Adds marks to names and cols and removes none, so a name once future stays so when it is later
// bound to something else. For each target the value is matched position by position where its
// shape allows, or else judged whole.
void Analyzer::derive(const ScopeNodes& nodes, entry_flow::FlowNames& names, entry_flow::FlowNames& cols,
                      const Taint& taint, bool nested) const {
  auto future = [&](const pyast::Node& e) { return flow_future(e, names, cols, taint).has_value(); };
  // The second pass carries marks backwards: with a = b listed before b is bound to a future
  // value, the first pass marks b and the second a.
  for (int pass = 0; pass < 2; ++pass) {
    for (const pyast::Node* s : nodes) {
      if (s->kind != K::Assign && s->kind != K::AugAssign && s->kind != K::AnnAssign && s->kind != K::NamedExpr)
        continue;
      const pyast::Node* v = s->node("value");
      if (!v) continue;
      for (const pyast::Node* t : targets_of(*s)) {
        std::size_t k = 0;
        if ((t->kind == K::List || t->kind == K::Tuple) && !has_starred(t->list("elts"))) k = t->list("elts").size();
        // Left empty, it means no pairing was possible and the whole value decides below; filled
        // with false, it means nothing is marked.
        std::vector<bool> positions;
        if (k > 0 && (v->kind == K::List || v->kind == K::Tuple) && v->list("elts").size() == k &&
            !has_starred(v->list("elts"))) {
          for (std::size_t i = 0; i < k; ++i) positions.push_back(future(*v->list("elts")[i]));
        } else if (k > 0 && v->kind == K::Call && facts::call_name(*v) == "train_test_split" &&
                   !has_starred(facts::args(*v)) && facts::args(*v).size() == k / 2) {
          // With an odd count the last position has no argument of its own:
          // nothing reaches it.
          const auto& args = facts::args(*v);
          // An argument yields two neighbouring results: for a, b, c, d = train_test_split(X, y),
          // positions 0 and 1 take X's verdict, 2 and 3 take y's.
          for (std::size_t i = 0; i < k; ++i) positions.push_back(i / 2 < args.size() && future(*args[i / 2]));
        } else if (k > 0 && !nested && v->kind == K::Call && facts::func(*v).kind == K::Name &&
                   !has_starred(facts::args(*v)) && [&] {
                     // A ** argument has no name to match with a parameter, so such a call is not
                     // followed; the dereference of arg further down relies on this.
                     for (const auto& kw : facts::keywords(*v))
                       if (!facts::text_field(*kw, "arg")) return false;
                     return true;
                   }()) {
          std::vector<const pyast::Node*> returns;
          const pyast::Node* local = local_function(module_, *facts::func(*v).name_id(), k, returns);
          if (local) {
            // Starts with no inherited names, so inside the local function just the parameters
            // given future arguments are marked at first.
            entry_flow::FlowNames params;
            std::vector<std::string> formal;
            const pyast::Node& a = local->n("args");
            for (const char* field : {"posonlyargs", "args"})
              for (const auto& p : a.list(field))
                if (auto arg = p ? facts::text_field(*p, "arg") : std::nullopt) formal.emplace_back(*arg);
            const auto& args = facts::args(*v);
            for (std::size_t i = 0; i < formal.size() && i < args.size(); ++i)
              if (future(*args[i])) params.emplace(formal[i]);
            for (const auto& kw : facts::keywords(*v))
              if (future(kw->n("value"))) params.emplace(*facts::text_field(*kw, "arg"));
            // A copy, so columns marked inside the local function do not leak into the caller's.
            entry_flow::FlowNames local_cols = cols;
            ScopeNodes local_nodes = facts::iter_scope_nodes(local->list("body"));
            // Passing nested as true stops a second level, which also keeps recursive functions
            // from being followed without end.
            derive(local_nodes, params, local_cols, taint, true);
            for (std::size_t i = 0; i < k; ++i) {
              bool f = false;
              for (const pyast::Node* r : returns)
                f = f || flow_future(*r->list("elts")[i], params, local_cols, taint).has_value();
              positions.push_back(f);
            }
          }
        }
        if (!positions.empty()) {
          for (std::size_t i = 0; i < k; ++i)
            if (positions[i]) entry_flow::bind_target(*t->list("elts")[i], names, cols);
        } else if (future(*v)) {
          entry_flow::bind_target(*t, names, cols);
        }
      }
    }
  }
}

}  // namespace qv::analyzer
