/*
 * Finds the names of a module that stand for one constant number or text. const_bindings gathers
 * the bindings in walk order, and const_names then looks up each bound name, sharing one memo so
 * that a chain already resolved is not followed again. Ctx supplies the literal reader, the
 * equality and the negation, so the same Lookup serves numbers and texts. A name that gets no
 * value is left out of the resulting map.
 */
#include "qv-sentinel/facts/propagate.h"

#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/scope.h"

namespace qv::facts {

using pyast::K;
using pyast::Node;

namespace {

// A binding without a value keeps a name from being constant, so d[i] = 3 rules out i as well as
// d.
void note_target_names(Bindings& b, const Node& target, const Node* value) {
  // A Name target takes the value; every Name of any other target takes none.
  const Node* bound = target.kind == K::Name ? value : nullptr;
  pyast::Walk w(target);
  while (const Node* n = w.next())
    if (auto id = n->name_id()) note(b, *id, bound);
}

std::optional<num::PyNum> number_leaf(const Node& n) { return num_const(n); }
bool numbers_equal(const num::PyNum& a, const num::PyNum& b) {
  return num::PyNum::py_cmp(a, b) == num::Ordering::Equal;
}
num::PyNum number_negate(const num::PyNum& a) { return num::PyNum::neg(a); }

std::optional<std::string> text_leaf(const Node& n) {
  if (auto s = n.str_const()) return std::string(*s);
  return std::nullopt;
}
bool texts_equal(const std::string& a, const std::string& b) { return a == b; }

template <class V>
TextMap<V> const_names(propagate::Ctx<V>&& ctx) {
  TextMap<V> out;
  const std::vector<std::string> none;
  for (const auto& e : ctx.bindings.entries())
    if (auto v = propagate::lookup(ctx, e.name, none)) out.emplace(e.name, std::move(*v));
  return out;
}

}  // namespace

WalkOrder walk_order(const Node& module) {
  WalkOrder out;
  pyast::Walk w(module);
  while (const Node* n = w.next()) out.push_back(n);
  return out;
}

Bindings const_bindings(const Node& module) { return const_bindings(walk_order(module)); }

// Bindings without a value are recorded too, since they must spoil the others: x = 5 followed by a
// loop over x gives a value and a null, and x is no constant.
Bindings const_bindings(const WalkOrder& nodes) {
  Bindings b;
  for (const Node* n : nodes) {
    switch (n->kind) {
      case K::FunctionDef:
      case K::AsyncFunctionDef:
      case K::Lambda: note_params(b, *n); break;
      case K::Assign:
        // In a = b = 3 both targets take the same value node.
        for (const auto& t : n->list("targets")) note_target_names(b, *t, &n->n("value"));
        break;
      case K::AugAssign:
        // The sum is not worked out; the null alone makes the name non-constant. Attribute and
        // subscript targets are skipped.
        if (auto id = n->n("target").name_id()) note(b, *id, nullptr);
        break;
      case K::AnnAssign:
        if (auto id = n->n("target").name_id()) note(b, *id, n->node("value"));
        break;
      case K::For:
      case K::comprehension: note_names_in(b, n->n("target")); break;
      case K::NamedExpr:
        if (auto id = n->n("target").name_id()) note(b, *id, &n->n("value"));
        break;
      default: break;
    }
  }
  return b;
}

TextMap<num::PyNum> numeric_const_names(const Node& module) { return numeric_const_names(const_bindings(module)); }

TextMap<std::string> string_const_names(const Node& module) { return string_const_names(const_bindings(module)); }

TextMap<num::PyNum> numeric_const_names(const Bindings& b) {
  return const_names<num::PyNum>({b, {}, number_leaf, numbers_equal, number_negate});
}

TextMap<std::string> string_const_names(const Bindings& b) {
  // With no negation function, a minus before a text ends the lookup with none.
  return const_names<std::string>({b, {}, text_leaf, texts_equal, nullptr});
}

void note_names_in(Bindings& bindings, const Node& node) {
  pyast::Walk w(node);
  while (const Node* n = w.next())
    if (auto id = n->name_id()) note(bindings, *id, nullptr);
}

std::vector<std::string> string_constants(const Node& node) {
  std::vector<std::string> out;
  pyast::Walk w(node);
  while (const Node* n = w.next())
    if (auto s = n->str_const()) out.emplace_back(*s);
  return out;
}

}  // namespace qv::facts

namespace qv::propagate {

using pyast::K;
using pyast::Node;

namespace {

// Chains of aliases can be as long as the file has names, so the lookups
// run on an explicit stack of names being looked up rather than recursing.
template <class V>
class Lookup {
 public:
  // Names passed in count as already in progress, so a chain that reaches one of them is cut
  // there.
  Lookup(Ctx<V>& ctx, const std::vector<std::string>& looking) : ctx_(ctx) {
    for (const auto& n : looking) looking_.insert(n);
  }

  std::optional<V> name(std::string_view name) {
    Step s = named(name, 0);
    return s.entry ? run(s) : std::move(s.value);
  }

  std::optional<V> node(const Node* node) {
    Step s = start(node);
    return s.entry ? run(s) : std::move(s.value);
  }

 private:
  // Either a value now, or an entry to look up whose result takes `negs` negations.
  struct Step {
    // When entry is null, value is the final answer, and an empty value means none.
    std::optional<V> value;
    const facts::Bindings::Entry* entry = nullptr;
    int negs = 0;
  };
  struct Frame {
    // Points into the vector inside the bindings, so no binding may be added while a lookup runs.
    const facts::Bindings::Entry* entry;
    int negs;  // applied to this frame's result when handed to its parent
    std::size_t next = 0;
    std::optional<V> first;
    bool failed = false;
  };

  // negs is above zero only when ctx_.negate is set, because start counts a minus only then.
  std::optional<V> negated(std::optional<V> v, int negs) const {
    for (int i = 0; v && i < negs; ++i) v = ctx_.negate(*v);
    return v;
  }

  // The memo is asked before the cycle check, so a finished name answers even when it is listed as
  // in progress. An unbound name is not memoised.
  Step named(std::string_view id, int negs) {
    if (auto it = ctx_.memo.find(id); it != ctx_.memo.end()) return {negated(it->second, negs)};
    if (looking_.contains(id)) return {};  // a cycle: none, and nothing memoised
    const auto* entry = ctx_.bindings.find(id);
    if (!entry) return {};
    return {std::nullopt, entry, negs};
  }

  // Peels minus signs until a literal or a name is reached: --a gives a with two negations to
  // apply later.
  Step start(const Node* node) {
    int negs = 0;
    for (;;) {
      if (!node) return {};
      if (auto v = ctx_.leaf(*node)) return {negated(std::move(v), negs)};
      if (ctx_.negate && node->kind == K::UnaryOp && node->op() == "USub") {
        ++negs;
        node = &node->n("operand");
        continue;
      }
      if (auto id = node->name_id()) return named(*id, negs);
      return {};
    }
  }

  // The first value is kept and later ones must equal it. A failure is final: 3, 4, 3 stays failed
  // although the last value matches again.
  static void take(Frame& f, std::optional<V> v, bool (*equal)(const V&, const V&)) {
    if (!v) {
      f.failed = true;
    } else if (!f.first) {
      f.first = std::move(v);
    } else if (!equal(*f.first, *v)) {
      f.failed = true;
    }
  }

  // Works depth first. For a = -b and b = 3, a is pushed, then b with one negation; b ends as 3,
  // and -3 is handed to a.
  std::optional<V> run(const Step& root) {
    std::vector<Frame> frames;
    auto push = [&](const Step& s) {
      looking_.insert(s.entry->name);
      frames.push_back(Frame{s.entry, s.negs, 0, std::nullopt, false});
    };
    push(root);
    for (;;) {
      // Pushing a frame may move the vector, so top is fetched anew on each round and not used
      // after a push.
      Frame& top = frames.back();
      const auto& values = top.entry->values;
      if (top.next < values.size()) {
        // Every binding is resolved, even after a failure: the lookups it
        // makes fill the memo as they would in order.
        Step s = start(values[top.next++]);
        if (s.entry) {
          push(s);
        } else {
          take(top, std::move(s.value), ctx_.equal);
        }
        continue;
      }
      std::optional<V> result = values.empty() || top.failed ? std::nullopt : std::move(top.first);
      // The memo takes the value before negation, because the minus belongs to the place of use
      // and not to the name.
      ctx_.memo.insert_or_assign(top.entry->name, result);
      looking_.erase(looking_.find(top.entry->name));
      // Copied first, as pop_back destroys the frame that top refers to.
      int negs = top.negs;
      frames.pop_back();
      if (frames.empty()) return negated(std::move(result), negs);
      take(frames.back(), negated(std::move(result), negs), ctx_.equal);
    }
  }

  Ctx<V>& ctx_;
  facts::TextSet looking_;
};

}  // namespace

template <class V>
std::optional<V> lookup(Ctx<V>& ctx, std::string_view name, const std::vector<std::string>& looking) {
  return Lookup<V>(ctx, looking).name(name);
}

template <class V>
std::optional<V> resolve(Ctx<V>& ctx, const Node* node, const std::vector<std::string>& looking) {
  return Lookup<V>(ctx, looking).node(node);
}

// The templates are defined in this source file, so a further value type needs its own
// instantiation here to link.
template std::optional<num::PyNum> lookup(Ctx<num::PyNum>&, std::string_view, const std::vector<std::string>&);
template std::optional<std::string> lookup(Ctx<std::string>&, std::string_view, const std::vector<std::string>&);
template std::optional<num::PyNum> resolve(Ctx<num::PyNum>&, const Node*, const std::vector<std::string>&);
template std::optional<std::string> resolve(Ctx<std::string>&, const Node*, const std::vector<std::string>&);

}  // namespace qv::propagate
