// The array and frame facts of a module: what each plain name's data is,
// on which timeline it lies, whose length it holds, how many leading rows
// it has lost, whether its index is gone, and which names are registries.
#include "qv-sentinel/facts/array_facts.h"

#include <algorithm>
#include <array>

#include "qv-sentinel/facts/array_dumps.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/fixpoint.h"
#include "qv-sentinel/facts/propagate.h"
#include "qv-sentinel/facts/scope.h"

namespace qv {

using pyast::K;
using pyast::Node;

namespace facts {

namespace {

// Only the direct elements count: in (a, (b, *c)) the outer display has no star, so a still pairs
// up and the check is made again for the inner one.
bool has_starred(const Node& display) {
  const auto& elts = display.list("elts");
  return std::any_of(elts.begin(), elts.end(), [](const auto& e) { return e->kind == K::Starred; });
}

bool is_sequence_display(const Node& n) { return n.kind == K::Tuple || n.kind == K::List; }

// All values of a name agree on one fact; none when any has none or they differ.
template <class T, class Of>
std::optional<T> agreed(const std::vector<const Node*>& values, Of of) {
  std::optional<T> first;
  for (const Node* v : values) {
    std::optional<T> f = of(*v);
    if (!f) return std::nullopt;
    if (!first) {
      first = std::move(f);
    } else if (*f != *first) {
      return std::nullopt;
    }
  }
  return first;
}

// X.append(arg) with one positional argument and no keywords, X a Name.
const Node* single_append_arg(const Node& stmt, std::string_view& receiver) {
  // The receiver is written only when an argument is returned, so callers must test the result
  // before they read it. A receiver such as a.b has no name_id and is refused.
  if (stmt.kind != K::Expr) return nullptr;
  const Node& call = stmt.n("value");
  if (!is_method_call(call, "append")) return nullptr;
  auto id = func(call).n("value").name_id();
  if (!id || args(call).size() != 1 || !keywords(call).empty()) return nullptr;
  receiver = *id;
  return args(call)[0].get();
}

bool empty_list_display(const Node* v) { return v->kind == K::List && v->list("elts").empty(); }

}  // namespace

PlainNames::PlainNames(const Bindings& bindings) {
  for (const auto& e : bindings.entries()) {
    // A null value stands for a binding that is no plain expression, such as a parameter or x +=
    // 1. One of them drops the name whatever its other bindings are.
    if (std::any_of(e.values.begin(), e.values.end(), [](const Node* v) { return !v; })) continue;
    const std::size_t i = entries.size();
    entries.push_back({e.name, &e.values});
    for (const Node* v : e.values) {
      pyast::Walk w(*v);
      while (const Node* n = w.next()) {
        auto id = n->name_id();
        if (!id) continue;
        auto& users = mentioned_by[std::string(*id)];
        // Entries are visited in rising order, so looking at the last user is enough to avoid
        // duplicates: x = y + y lists x once under y.
        if (users.empty() || users.back() != i) users.push_back(i);
      }
    }
  }
}

void note_target(Bindings& b, const Node& target, const Node& value) {
  if (target.kind == K::Attribute) return;
  if (auto id = target.name_id()) {
    note(b, *id, &value);
    return;
  }
  // Pairing needs a display on both sides with a fixed count, and then recurses: a, (b, c) = 1,
  // (2, 3) gives a 1, b 2 and c 3.
  if (is_sequence_display(target) && is_sequence_display(value) && !has_starred(target) && !has_starred(value)) {
    const auto& ts = target.list("elts");
    const auto& vs = value.list("elts");
    if (ts.size() == vs.size()) {
      for (std::size_t i = 0; i < ts.size(); ++i) note_target(b, *ts[i], *vs[i]);
      return;
    }
  }
  // Anything else binds the names in the target without a value. For d[k] = v that is both d and
  // k, so neither stays a plain name.
  note_names_in(b, target);
}

Bindings fact_bindings(const Node& module) { return fact_bindings(walk_order(module)); }

Bindings fact_bindings(const WalkOrder& nodes) {
  Bindings b;
  for (const Node* n : nodes) {
    switch (n->kind) {
      case K::FunctionDef:
      case K::AsyncFunctionDef:
      case K::Lambda: note_params(b, *n); break;
      case K::Assign:
        for (const auto& t : n->list("targets")) note_target(b, *t, n->n("value"));
        break;
      case K::AugAssign:
        if (auto id = n->n("target").name_id()) note(b, *id, nullptr);
        break;
      case K::AnnAssign:
        // A bare y: int has no value node, so y is noted with null and is no plain name.
        if (auto id = n->n("target").name_id()) note(b, *id, n->node("value"));
        break;
      case K::For:
      // Comprehension variables share this one table with all other scopes, so [k for k in z] also
      // costs an outer k its plain name.
      case K::comprehension: note_names_in(b, n->n("target")); break;
      case K::NamedExpr:
        if (auto id = n->n("target").name_id()) note(b, *id, &n->n("value"));
        break;
      default: break;
    }
  }
  return b;
}

// plain is built from bindings, so bindings must stay declared first in the struct: members are
// initialised in declaration order.
ArrayInputs::ArrayInputs(const WalkOrder& nodes) : bindings(fact_bindings(nodes)), plain(bindings) {
  // Names the module may change or hand away never become registries.
  static constexpr std::array<std::string_view, 5> kChanging = {"pop", "clear", "update", "popitem", "setdefault"};
  // The whole argument is searched, so f(*[REG]) lets REG escape just as f(REG) does.
  auto escape_names = [&](const Node& arg) {
    pyast::Walk aw(arg);
    while (const Node* a = aw.next())
      if (auto id = a->name_id()) escaped.insert(std::string(*id));
  };
  for (const Node* n : nodes) {
    if (n->kind != K::Call) continue;
    if (is_method_call(*n, "append"))
      if (auto id = func(*n).n("value").name_id()) ++appends[std::string(*id)];
    const Node& f = func(*n);
    auto attr = f.attr();
    if (attr && std::find(kChanging.begin(), kChanging.end(), *attr) != kChanging.end())
      if (auto id = f.n("value").name_id()) escaped.insert(std::string(*id));
    // dict(REG) and other.update(REG) only read REG, so their arguments do not escape. The
    // receiver of update is noted just above, which has to happen before this skips the rest.
    if (attr == "update" || f.name_id() == "dict") continue;
    for (const auto& a : args(*n)) escape_names(*a);
    for (const auto& k : keywords(*n)) escape_names(k->n("value"));
  }
}

}  // namespace facts

void Facts::set_array_facts(const Node& module) { set_array_facts(facts::walk_order(module)); }

void Facts::set_array_facts(const facts::WalkOrder& nodes) { set_array_facts(nodes, facts::ArrayInputs(nodes)); }

void Facts::set_array_facts(const facts::WalkOrder& nodes, const facts::ArrayInputs& inputs) {
  using Entry = facts::PlainNames::Entry;
  const facts::Bindings& bindings = inputs.bindings;
  const facts::PlainNames& plain = inputs.plain;
  const facts::TextMap<std::size_t>& appends = inputs.appends;
  const facts::TextSet& escaped = inputs.escaped;

  // The dumps come first: the length step below calls norm_array_dump, which resolves names
  // through them. Likewise the zip and reset_index steps look names up in head_offsets and must
  // follow the step that settles it.
  array_dumps = facts::settled_array_dumps(*this, plain);

  for (const auto& e : plain.entries) plain_names.insert(std::string(e.name));

  facts::settle(plain, timelines, [&](const Entry& e) {
    return facts::agreed<std::string>(*e.values, [&](const Node& v) { return timeline_key(v); });
  });

  facts::TextMap<std::string> lengths;
  facts::settle(plain, lengths, [&](const Entry& e) {
    return facts::agreed<std::string>(*e.values, [&](const Node& v) -> std::optional<std::string> {
      // A length is stored as the dump of the data measured: after c = px['close'], n = len(c)
      // holds the dump of px['close'], and m = n copies it from n.
      if (const Node* data = length_expr_target(v)) return norm_array_dump(*data);
      if (auto id = v.name_id()) return facts::fact_of(lengths, *id);
      return std::nullopt;
    });
  });
  length_targets = std::move(lengths);

  facts::settle(plain, index_stripped, [&](const Entry& e) -> std::optional<bool> {
    bool all = std::all_of(e.values->begin(), e.values->end(), [&](const Node* v) { return strips_index(*v); });
    if (all) return true;
    return std::nullopt;
  });

  // The offsets must agree; the base is kept only when the bindings share it.
  auto agreed_offset = [&](const Entry& e, auto of) -> std::optional<HeadOffset> {
    std::optional<HeadOffset> first;
    bool same_base = true;
    for (const Node* v : *e.values) {
      std::optional<HeadOffset> h = of(*v);
      if (!h) return std::nullopt;
      if (!first) {
        first = std::move(h);
        continue;
      }
      // Offsets 3 and 4 end the search with no fact; (3, 'v') and (3, 'df') go on and give 3
      // without a base.
      if (h->offset != first->offset) return std::nullopt;
      if (h->base != first->base) same_base = false;
    }
    if (first && !same_base) first->base.reset();
    return first;
  };
  facts::settle(plain, head_offsets, [&](const Entry& e) {
    return agreed_offset(e, [&](const Node& v) { return binding_head_offset(v, head_offsets); });
  });

  // A list filled only by one append in a loop over a zip of differently
  // cut data carries the largest cut of what it appends, without an index.
  {
    for (const Node* n : nodes) {
      if (n->kind != K::For) continue;
      auto pairs = zip_pair_offsets(n->n("target"), n->n("iter"), head_offsets);
      if (!pairs) continue;
      for (const auto& stmt : n->list("body")) {
        std::string_view x;
        const Node* arg = facts::single_append_arg(*stmt, x);
        if (!arg || head_offsets.contains(x) || pairs->contains(x)) continue;
        // The count covers the whole module, so a second append anywhere, even after the loop,
        // rules the list out.
        if (auto it = appends.find(x); it == appends.end() || it->second != 1) continue;
        const auto* entry = bindings.find(x);
        if (!entry || entry->values.empty() ||
            !std::all_of(entry->values.begin(), entry->values.end(),
                         [](const Node* v) { return v && facts::empty_list_display(v); }))
          continue;
        std::optional<HeadOffset> best;
        pyast::Walk aw(*arg);
        while (const Node* a = aw.next()) {
          auto id = a->name_id();
          if (!id) continue;
          auto it = pairs->find(*id);
          // Strictly greater keeps the first met among equal offsets, and with it that one's base.
          // Cuts of 2 and 7 give 7.
          if (it != pairs->end() && (!best || it->second.offset > best->offset)) best = it->second;
        }
        if (!best) continue;
        head_offsets.insert_or_assign(std::string(x), std::move(*best));
        index_stripped.insert(std::string(x));
      }
    }
  }

  facts::settle(plain, erased_offsets, [&](const Entry& e) {
    return agreed_offset(e, [&](const Node& v) { return erased_offset(v); });
  });

  // df.reset_index(drop=True, inplace=True) erases the index of the name itself.
  {
    for (const Node* n : nodes) {
      if (n->kind != K::Expr || !facts::is_method_call(n->n("value"), "reset_index")) continue;
      const Node& call = n->n("value");
      auto x = facts::func(call).n("value").name_id();
      const Node* drop = facts::kw(call, "drop");
      const Node* inplace = facts::kw(call, "inplace");
      // const_eq_int takes True as 1, so drop=True passes, while drop=False or a missing keyword
      // does not.
      if (!x || !drop || !inplace || !facts::const_eq_int(*drop, 1) || !facts::const_eq_int(*inplace, 1)) continue;
      auto h = head_offsets.find(*x);
      // The erased offset is a copy of the head offset, so a name without one gains nothing, and
      // an erased offset settled above is not replaced.
      if (h != head_offsets.end() && !erased_offsets.contains(*x)) erased_offsets.emplace(h->first, h->second);
    }
  }

  for (const auto& e : plain.entries) {
    // A second binding or an escape could change the items, so either one keeps the name out even
    // when its first value is a dict display.
    if (e.values->size() != 1 || escaped.contains(e.name)) continue;
    if (auto items = facts::registry_items(*(*e.values)[0])) registries.insert_or_assign(std::string(e.name), *items);
  }
}

}  // namespace qv
