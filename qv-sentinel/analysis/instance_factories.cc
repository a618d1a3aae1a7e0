/*
 * Resolves function names to class names by repeated passes over a work list. The collector reads
 * the non-method functions once, then class_of judges a function against the names resolved so
 * far, and fold merges the definitions that share a name. Within a pass the map is read but not
 * written; changes are applied together at the end and decide which functions are judged again.
 */
#include "qv-sentinel/analysis/instance_factories.h"

#include <unordered_set>
#include <vector>

#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/scope.h"

namespace qv::analyzer {

namespace {

using pyast::K;

bool is_def(const pyast::Node& n) { return n.kind == K::FunctionDef || n.kind == K::AsyncFunctionDef; }

// The class is kept between passes, because fold reads the definitions of a name that were not
// judged again as well.
struct Fn {
  std::string name;
  std::vector<const pyast::Node*> returns;  // values
  std::optional<std::string> cls;           // last computed
};

// The callee's name when the value is a call of a plain name.
std::optional<std::string_view> called_name(const pyast::Node& v) {
  if (v.kind != K::Call) return std::nullopt;
  return v.n("func").name_id();
}

std::optional<std::string> class_of(const Fn& fn, const facts::TextSet& classes,
                                    const facts::TextMap<std::string>& current) {
  std::optional<std::string> cls;
  // A bare return adds no value to the list, so a function without valued returns is not a
  // factory.
  if (fn.returns.empty()) return std::nullopt;
  for (const pyast::Node* v : fn.returns) {
    auto x = called_name(*v);
    if (!x) return std::nullopt;
    std::string c;
    // Classes win over functions of the same name; the collector relies on this when it leaves
    // class names out of returned_by.
    if (classes.contains(*x)) {
      c = std::string(*x);
    } else if (auto it = current.find(*x); it != current.end()) {
      c = it->second;
    } else {
      return std::nullopt;
    }
    if (cls && *cls != c) return std::nullopt;
    cls = std::move(c);
  }
  return cls;
}

// Definitions of one name in walk order: one without a class rejects the
// name for the pass; otherwise the last one's class stands.
std::optional<std::string> fold(const std::vector<std::size_t>& defs, const std::vector<Fn>& fns) {
  // With make returning Model() and then a second make returning Other(), the result is Other; if
  // either has no class, the name has none.
  std::optional<std::string> cls;
  for (std::size_t i : defs) {
    if (!fns[i].cls) return std::nullopt;
    cls = fns[i].cls;
  }
  return cls;
}

}  // namespace

facts::TextMap<std::string> collect_instance_factories(const Facts& facts, const facts::TextSet& classes,
                                                       const sys::CancelToken* cancel) {
  const facts::WalkOrder& nodes = facts.order;
  // Holds the definitions standing directly in a class body; a function nested inside a method is
  // still a plain one.
  std::unordered_set<const pyast::Node*> methods;
  for (const pyast::Node* n : nodes)
    if (n->kind == K::ClassDef)
      for (const auto& s : n->list("body"))
        if (s && is_def(*s)) methods.insert(s.get());
  std::vector<Fn> fns;
  facts::TextMap<std::vector<std::size_t>> defs_of, returned_by;
  for (const pyast::Node* n : nodes) {
    if (!is_def(*n) || methods.contains(n)) continue;
    Fn fn;
    fn.name = std::string(facts::text_field(*n, "name").value_or(""));
    for (const pyast::Node* s : facts.scope_nodes(n->list("body")))
      if (s->kind == K::Return)
        if (const pyast::Node* v = s->node("value")) fn.returns.push_back(v);
    // Indices are stored, not pointers, because fns may move its elements as it grows.
    std::size_t i = fns.size();
    defs_of[fn.name].push_back(i);
    for (const pyast::Node* v : fn.returns)
      if (auto x = called_name(*v); x && !classes.contains(*x)) returned_by[std::string(*x)].push_back(i);
    fns.push_back(std::move(fn));
  }
  facts::TextMap<std::string> current;
  std::vector<std::size_t> due(fns.size());
  for (std::size_t i = 0; i < fns.size(); ++i) due[i] = i;
  std::vector<char> queued(fns.size(), 0);
  // For b returning a() and a returning Model(), the first pass resolves a and queues b, the
  // second resolves b. Two functions that return each other change nothing in the first pass, so
  // the loop ends there.
  for (std::size_t pass = 0; pass <= fns.size() && !due.empty(); ++pass) {
    if (cancel && cancel->cancelled()) break;
    facts::TextSet names;
    for (std::size_t i : due) {
      fns[i].cls = class_of(fns[i], classes, current);
      names.insert(fns[i].name);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> changed;
    for (const auto& name : names) {
      std::optional<std::string> cls = fold(defs_of.find(name)->second, fns);
      auto it = current.find(name);
      // A name that loses its class counts as changed too, since an empty optional differs from
      // the stored string.
      if (it == current.end() ? cls.has_value() : cls != it->second) changed.emplace_back(name, std::move(cls));
    }
    due.clear();
    for (auto& [name, cls] : changed) {
      if (cls) current.insert_or_assign(name, std::move(*cls));
      else current.erase(name);
      if (auto it = returned_by.find(name); it != returned_by.end())
        for (std::size_t d : it->second)
          if (!queued[d]) {
            // A function can be listed twice under one name, or under several changed names; the
            // flag queues it once.
            queued[d] = 1;
            due.push_back(d);
          }
    }
    for (std::size_t d : due) queued[d] = 0;
  }
  return current;
}

}  // namespace qv::analyzer
