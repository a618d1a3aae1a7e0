/*
 * Finds the functions, methods, attributes, dicts and bound names that hand out future data, by
 * judging definitions in rounds until nothing changes. An inventory gathers the definitions and
 * classes, and index tables record which names and classes a definition reads. A round judges the
 * due definitions against the tables of the round before, merges the verdicts, updates the tables
 * and queues just the definitions that read something changed. Judging reads the same tables the
 * merge writes, so the two must not overlap.
 */
#include "qv-sentinel/analysis/future_funcs.h"

#include <map>
#include <set>
#include <span>
#include <unordered_map>

#include "qv-sentinel/analysis/bindings.h"
#include "qv-sentinel/analysis/carriers.h"
#include "qv-sentinel/analyzer/registry_verdict.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/module_facts.h"
#include "qv-sentinel/facts/scope.h"
#include "qv-sentinel/parts.h"

namespace qv::analyzer {

namespace {

using pyast::K;

bool is_def(const pyast::Node& n) { return n.kind == K::FunctionDef || n.kind == K::AsyncFunctionDef; }
std::string name_of(const pyast::Node& n) { return std::string(facts::text_field(n, "name").value_or("")); }

// One function definition with what its verdict reads, gathered once.
struct Def {
  std::string name;
  std::optional<std::string> owner;  // the class of a method
  // A view into nodes kept elsewhere, so their storage must outlive the record.
  std::span<const pyast::Node* const> scope;
  std::vector<const pyast::Node*> returns;                // values
  std::vector<std::pair<std::string, std::string>> defaults;  // parameter, default name
  bool returns_future = false;
  facts::TextSet self_attrs;
};

// Pairs a parameter with its default when the default is a bare name. For def h(a, b=f, *, c=g) it
// gives (b, f) and (c, g).
std::vector<std::pair<std::string, std::string>> default_names(const pyast::Node& def) {
  std::vector<std::pair<std::string, std::string>> out;
  const pyast::Node& a = def.n("args");
  std::vector<const pyast::Node*> positional;
  for (const char* f : {"posonlyargs", "args"})
    for (const auto& p : a.list(f)) positional.push_back(p.get());
  auto add = [&](const pyast::Node* param, const pyast::Node* dflt) {
    if (!param || !dflt) return;
    auto arg = facts::text_field(*param, "arg");
    auto id = dflt->name_id();
    if (arg && id) out.emplace_back(std::string(*arg), std::string(*id));
  };
  const auto& defaults = a.list("defaults");
  // Defaults belong to the last positional parameters: with three parameters and one default, skip
  // is 2 and the third parameter takes defaults[0].
  std::size_t skip = positional.size() > defaults.size() ? positional.size() - defaults.size() : 0;
  for (std::size_t i = skip; i < positional.size(); ++i) add(positional[i], defaults[i - skip].get());
  const auto& kwonly = a.list("kwonlyargs");
  const auto& kw_defaults = optional_items(a, "kw_defaults");
  for (std::size_t i = 0; i < kwonly.size() && i < kw_defaults.size(); ++i) add(kwonly[i].get(), kw_defaults[i].get());
  return out;
}

// The two passes over a function's scope with the previous tables.
void judge(Def& d, const FF& ff, const facts::TextSet& prev_future) {
  // The local tables start empty at each judging, so a verdict can be withdrawn when the tables it
  // rested on change.
  facts::TextSet future;
  facts::TextMap<std::string> instances;
  facts::TextSet self_attrs;
  for (const auto& [param, dflt] : d.defaults)
    if (prev_future.contains(dflt)) future.insert(param);
  // The second pass lets a name bound late in the scope reach a use that comes earlier, as in a
  // loop.
  for (int pass = 0; pass < 2; ++pass) {
    for (const pyast::Node* n : d.scope) {
      if (n->kind == K::Assign) {
        const pyast::Node& v = n->n("value");
        // Limited to calls: x = C() records x as an instance of C, while x = C does not.
        std::optional<std::string> rc = v.kind == K::Call ? ff.recv_class(v, d.owner, instances) : std::nullopt;
        // The registry check catches a function taken out of a dict without being called, as in h
        // = REG['b']; expr_future looks at registry reads in calls.
        bool fut = ff.expr_future(v, future, d.owner, instances) ||
                   registry_read_verdict(ff.facts, v, ff.registries) == RegistryVerdict::Future;
        for (const auto& t : n->list("targets")) {
          if (!t) continue;
          if (t->kind == K::Subscript) {
            if (auto k = t->n("slice").str_const(); k && fut) future.insert(col_key(*k));
          } else if (auto id = t->name_id()) {
            if (rc) instances.insert_or_assign(std::string(*id), *rc);
            if (fut) future.emplace(*id);
          } else if (t->kind == K::Attribute && t->n("value").name_id() == "self") {
            if (fut && d.owner) self_attrs.emplace(t->attr().value_or(""));
          }
        }
      } else if (n->kind == K::NamedExpr) {
        if (auto id = n->n("target").name_id(); id && ff.expr_future(n->n("value"), future, d.owner, instances))
          future.emplace(*id);
      }
    }
  }
  // One future return is enough for a definition, while a name with several definitions later
  // needs all of them to be future.
  d.returns_future = false;
  for (const pyast::Node* v : d.returns)
    if (ff.expr_future(*v, future, d.owner, instances)) {
      d.returns_future = true;
      break;
    }
  d.self_attrs = std::move(self_attrs);
}

// has_future is left out because the records compared come from registries_of, which keeps those
// that have it set.
bool same_rec(const DictRec& a, const DictRec& b) {
  return a.opaque == b.opaque && a.future_keys == b.future_keys && a.plain_keys == b.plain_keys;
}

// Nodes of the module that the dict records read, in walk order.
bool registry_node(const pyast::Node& n) {
  // The cases must stay in step with registries_of, which takes these shapes for granted and
  // dereferences names and items without testing them.
  switch (n.kind) {
    case K::Assign: {
      const pyast::Node& v = n.n("value");
      if (facts::registry_items(v) || (v.kind == K::BinOp && v.op() == "BitOr")) return true;
      for (const auto& t : n.list("targets"))
        if (t && t->kind == K::Subscript && t->n("value").kind == K::Name) return true;
      return false;
    }
    case K::AnnAssign: return n.n("target").kind == K::Name && n.node("value") && facts::registry_items(n.n("value"));
    case K::AugAssign: return n.op() == "BitOr" && n.n("target").kind == K::Name;
    case K::Expr: {
      const pyast::Node& v = n.n("value");
      if (v.kind != K::Call) return false;
      const pyast::Node& f = facts::func(v);
      return f.kind == K::Attribute && f.attr() == "update" && f.n("value").kind == K::Name;
    }
    default: return false;
  }
}

DictRecs registries_of(const Facts& facts, const facts::TextSet& future_funcs,
                       const std::vector<const pyast::Node*>& nodes) {
  func_dict_bindings::Ctx ctx(facts, future_funcs);
  for (const pyast::Node* n : nodes) {
    if (n->kind == K::Assign) {
      const pyast::Node& v = n->n("value");
      std::optional<facts::RegistryItems> items = facts::registry_items(v);
      if (!items && v.kind == K::BinOp && v.op() == "BitOr") {
        items.emplace();
        // A | B is read as a dict with A and B spread into it, hence entries without a key.
        for (const pyast::Node* operand : facts::flatten_bitor(v)) items->items.push_back({std::nullopt, operand});
      }
      if (items) {
        for (const auto& t : n->list("targets"))
          if (auto id = t ? t->name_id() : std::nullopt) {
            facts::SpreadGuard guard;
            ctx.note_items_g(*id, items->items, items->has_positional, guard);
          }
        continue;
      }
      for (const auto& t : n->list("targets")) {
        if (!t || t->kind != K::Subscript) continue;
        auto r = t->n("value").name_id();
        if (!r) continue;
        ctx.note(*r, facts.resolve_str_const(t->n("slice")), v);
      }
    } else if (n->kind == K::AnnAssign) {
      // registry_node has let through just a plain name with a registry value, so items and the
      // name are present.
      auto items = facts::registry_items(n->n("value"));
      ctx.note_items(*n->n("target").name_id(), items->items, items->has_positional);
    } else if (n->kind == K::AugAssign) {
      ctx.note_seed(*n->n("target").name_id(), n->n("value"));
    } else {
      const pyast::Node& call = n->n("value");
      std::string r(*facts::func(call).n("value").name_id());
      for (const auto& a : facts::args(call)) ctx.note_seed(r, *a);
      for (const auto& kw : facts::keywords(call)) {
        auto k = facts::text_field(*kw, "arg");
        // update(k=f) notes f under k; update(**other) has no key and seeds from the dict itself.
        if (k) ctx.note(r, *k, kw->n("value"));
        else ctx.note_seed(r, kw->n("value"));
      }
    }
  }
  DictRecs out;
  // Dicts without a future function are dropped, so a name's absence from the result does not mean
  // that the module has no such dict.
  for (auto& [name, rec] : ctx.take_recs())
    if (rec.has_future) out.emplace(name, std::move(rec));
  return out;
}

// Names bound to a factory's call or a partial of a future function, given
// the functions found future (base). Factories are plain functions whose
// every valued return is a bare name of a future function or factory.
struct Extras {
  // name -> the names its definitions return; only names all of whose
  // definitions return bare names and at least one value.
  std::vector<std::pair<std::string, facts::TextSet>> factory_candidates;
  facts::TextMap<std::vector<std::string>> calls_of;  // called name -> names bound to its call
  std::vector<std::pair<std::string, const pyast::Node*>> partials;

  // Grows two sets to a fixed point: q, the factories, and out, the names bound to their calls or
  // to partials. With def make(): return f and h = make(), a future f puts make in q and h in out;
  // make itself is not put in out by this.
  facts::TextSet compute(const facts::TextSet& base, const facts::TextMap<PassThrough>& pass) const {
    facts::TextSet q;
    // Repeats so that a factory returning another factory is found whatever their order; q can but
    // grow, so the loop ends.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [name, returned] : factory_candidates) {
        if (base.contains(name) || q.contains(name)) continue;
        bool all = true;
        // The candidates have at least one returned name, so all cannot be true for want of names
        // to check.
        for (const auto& r : returned) all = all && (base.contains(r) || q.contains(r));
        if (all) grew = q.insert(name).second || grew;
      }
    }
    facts::TextSet out;
    for (const auto& f : q)
      if (auto it = calls_of.find(f); it != calls_of.end()) out.insert(it->second.begin(), it->second.end());
    // Sees out as it grows, so with p = partial(f, 1) and r = partial(p, 2) a later round finds r
    // through p.
    auto in_f = [&](const pyast::Node& n) {
      auto id = n.name_id();
      return id && (base.contains(*id) || out.contains(*id));
    };
    for (bool grew = !partials.empty(); grew;) {
      facts::TextSet x;
      for (const auto& [t, call] : partials)
        if (partial_future(*call, pass, in_f)) x.insert(t);
      grew = false;
      for (const auto& t : x)
        if (!base.contains(t) && out.insert(t).second) grew = true;
    }
    return out;
  }

  template <class InF>
  static bool partial_future(const pyast::Node& call, const facts::TextMap<PassThrough>& pass, const InF& in_f) {
    // Needs a first positional argument that is a bare name; the place that fills partials checks
    // for it.
    const auto& args = facts::args(call);
    const pyast::Node& g = *args.front();
    if (in_f(g)) return true;
    auto entry = pass.find(*g.name_id());
    if (entry == pass.end() || entry->second.through.empty()) return false;
    const PassThrough& info = entry->second;
    // args[0] is the wrapped function, so args[i] fills its parameter i - 1: in partial(g, f), f
    // is args[1] and lands on params[0].
    for (std::size_t i = 1; i < args.size() && i - 1 < info.params.size(); ++i)
      if (args[i]->kind != K::Starred && in_f(*args[i]) && info.through.contains(info.params[i - 1])) return true;
    for (const auto& kw : facts::keywords(call)) {
      auto k = facts::text_field(*kw, "arg");
      if (k && info.through.contains(*k) && in_f(kw->n("value"))) return true;
    }
    return false;
  }
};

// Every definition with what its verdict reads, and the nodes the later
// steps look at.
struct Inventory {
  // The position in this list serves as the definition's id in the later tables, so the order must
  // not change after they are built.
  std::vector<Def> defs;
  std::vector<const pyast::Node*> plain;  // the definitions that are not methods
  std::vector<const pyast::Node*> registry_nodes;
  std::vector<const pyast::Node*> assignments;
};

// The inventory, and the class table into oo.
Inventory inventory(const Facts& facts, OO& oo) {
  const facts::WalkOrder& nodes = facts.order;
  Inventory inv;
  std::vector<Def>& defs = inv.defs;
  std::unordered_map<const pyast::Node*, std::string> owner;
  // Classes are read first, so that the second walk can tell methods from plain functions.
  for (const pyast::Node* n : nodes) {
    if (n->kind != K::ClassDef) continue;
    std::string cls = name_of(*n);
    // Creates the entry even for a class without methods, since defines is also asked whether a
    // name is a class.
    oo.defines[cls];
    std::vector<std::string> bases;
    for (const auto& b : n->list("bases"))
      if (auto id = b ? b->name_id() : std::nullopt) bases.emplace_back(*id);
    oo.bases.insert_or_assign(cls, std::move(bases));
    // Only defs directly in the class body count as methods; one under an if in that body ends up
    // among the plain definitions.
    for (const auto& s : n->list("body"))
      if (s && is_def(*s)) {
        owner[s.get()] = cls;
        oo.defines[cls].insert(name_of(*s));
      }
  }
  for (const pyast::Node* n : nodes) {
    if (is_def(*n)) {
      Def d;
      d.name = name_of(*n);
      if (auto it = owner.find(n); it != owner.end()) d.owner = it->second;
      else inv.plain.push_back(n);
      d.scope = facts.scope_nodes(n->list("body"));
      for (const pyast::Node* s : d.scope)
        if (s->kind == K::Return)
          if (const pyast::Node* v = s->node("value")) d.returns.push_back(v);
      d.defaults = default_names(*n);
      defs.push_back(std::move(d));
    }
    if (n->kind == K::Assign || n->kind == K::NamedExpr) inv.assignments.push_back(n);
    if (registry_node(*n)) inv.registry_nodes.push_back(n);
  }
  return inv;
}

// Judging fewer definitions than this at once costs more on threads than it saves.
constexpr std::size_t kBesideJudged = 256;
constexpr std::size_t kJudgingParts = 4;

// Queues the definitions listed under key. The flags keep a definition that reads two changed
// names from being queued twice, which the parallel judging depends on.
template <class Index>
void mark(const Index& index, std::string_view key, std::vector<std::size_t>& due, std::vector<char>& queued) {
  auto it = index.find(key);
  if (it == index.end()) return;
  for (std::size_t d : it->second)
    if (!queued[d]) {
      queued[d] = 1;
      due.push_back(d);
    }
}

}  // namespace

FutureFuncs collect_future_funcs(const Facts& facts, const sys::CancelToken* cancel) {
  FutureFuncs out;
  OO& oo = out.oo;
  const facts::WalkOrder& nodes = facts.order;

  // In a large module the parts that need nothing of each other run beside
  // each other: the lists of functions beside the class table and the
  // inventory, then the pass-through search beside the tables of what each
  // definition reads, and the judging of many definitions at once.
  const bool large = nodes.size() >= facts::kBesideNodes;
  Inventory inv;
  run_parts(2, large, [&](std::size_t part) {
    if (part == 1) out.func_lists = func_list_bindings(nodes);
    else inv = inventory(facts, oo);
  });
  std::vector<Def>& defs = inv.defs;
  const std::vector<const pyast::Node*>& plain = inv.plain;
  const std::vector<const pyast::Node*>& registry_nodes = inv.registry_nodes;
  const std::vector<const pyast::Node*>& assignments = inv.assignments;
  const FuncLists& func_lists = out.func_lists;

  // Methods returning self.
  for (const Def& d : defs) {
    if (!d.owner) continue;
    for (const pyast::Node* v : d.returns)
      if (v->name_id() == "self") oo.self_returning[*d.owner].insert(d.name);
  }

  facts::TextMap<PassInfo> pass_info;
  // Who reads what: a name or class leads to the definitions to judge again when it changes.
  facts::TextMap<std::vector<std::size_t>> by_name, by_class;
  facts::TextMap<std::vector<std::size_t>> plain_defs;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> method_defs;
  facts::TextMap<std::vector<std::size_t>> class_methods;
  Extras extras;
  run_parts(2, large, [&](std::size_t part) {
    if (part == 1) {
      out.passthrough = param_passthrough(facts, plain, cancel);
      pass_info = pass_infos(out.passthrough);
      return;
    }
    // What each definition reads: the names it mentions (and the functions the
    // lists it mentions hold), and the classes it may resolve.
    for (std::size_t i = 0; i < defs.size(); ++i) {
      const Def& d = defs[i];
      facts::TextSet names, classes;
      for (const pyast::Node* s : d.scope)
        if (auto id = s->name_id()) {
          // A reader of the list fs depends on its functions too, so with fs = [f] a change of f
          // brings the reader back.
          names.emplace(*id);
          if (auto it = func_lists.find(*id); it != func_lists.end())
            names.insert(it->second.begin(), it->second.end());
        }
      for (const auto& [p, dflt] : d.defaults) names.insert(dflt);
      if (d.owner) classes.insert(*d.owner);
      for (const auto& nm : names)
        if (oo.defines.contains(nm)) classes.insert(nm);
      // With the bases included, a method of D(C) is judged again when C changes, not just when D
      // does.
      facts::TextSet reach;
      for (const auto& c : classes)
        for (const std::string& m : oo.mro(c)) reach.insert(m);
      for (const auto& nm : names) by_name[nm].push_back(i);
      for (const auto& c : reach) by_class[c].push_back(i);
      if (d.owner) {
        method_defs[{*d.owner, d.name}].push_back(i);
        class_methods[*d.owner].push_back(i);
      } else {
        plain_defs[d.name].push_back(i);
      }
    }
    // A name defined twice is handled once, and becomes a candidate if its definitions together
    // return nothing but bare names, at least one each.
    facts::TextSet seen;
    for (const pyast::Node* def : plain) {
      std::string name = name_of(*def);
      if (!seen.insert(name).second) continue;
      facts::TextSet returned;
      bool ok = true;
      for (std::size_t i : plain_defs[name]) {
        ok = ok && !defs[i].returns.empty();
        for (const pyast::Node* v : defs[i].returns) {
          auto id = v->name_id();
          ok = ok && id.has_value();
          if (id) returned.emplace(*id);
        }
      }
      if (ok) extras.factory_candidates.emplace_back(name, std::move(returned));
    }
    for (const pyast::Node* a : assignments)
      for (const auto& [t, v] : binding_pairs(*a)) {
        if (v->kind != K::Call) continue;
        const pyast::Node& f = facts::func(*v);
        if (auto id = f.name_id()) extras.calls_of[std::string(*id)].emplace_back(t);
        if (facts::call_name(*v) == "partial" && !facts::args(*v).empty() && facts::args(*v).front()->name_id())
          extras.partials.emplace_back(std::string(t), v);
      }
  });

  facts::TextSet& future = out.future_funcs;
  // base holds functions judged future, extra the names bound to factory calls and partials;
  // future is the union the judging reads.
  facts::TextSet base, extra;
  DictRecs& registries = out.registries;
  // Refers to the tables rather than copying them, so updates below reach the next round's
  // judging.
  FF ff{facts, oo, pass_info, func_lists, registries, future};

  std::vector<std::size_t> due(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) due[i] = i;
  std::vector<char> queued(defs.size(), 0);
  // Names can leave the tables as well as enter, so growth alone does not guarantee an end; three
  // definitions allow 8 rounds.
  const std::size_t limit = 2 * defs.size() + 2;
  for (std::size_t iteration = 0; iteration < limit; ++iteration) {
    // On cancel the tables are returned as they stand, possibly short of the fixed point.
    if (cancel && cancel->cancelled()) break;
    facts::TextSet plain_names, classes;
    std::set<std::pair<std::string, std::string>> methods;
    // Each judging reads only the previous iteration's tables.
    const std::size_t parts = large && due.size() >= kBesideJudged ? kJudgingParts : 1;
    run_parts(parts, parts > 1, [&](std::size_t part) {
      // With 4 parts, part 1 judges entries 1, 5, 9 and so on. An index occurs once in due, so no
      // two parts write the same definition.
      for (std::size_t k = part; k < due.size(); k += parts) judge(defs[due[k]], ff, future);
    });
    for (std::size_t i : due) {
      if (defs[i].owner) {
        methods.emplace(*defs[i].owner, defs[i].name);
        classes.insert(*defs[i].owner);
      } else {
        plain_names.insert(defs[i].name);
      }
    }
    // Verdicts of every definition of a name, combined.
    bool base_changed = iteration == 0;
    for (const auto& name : plain_names) {
      bool v = true;
      // Definitions not judged this round still count, with the verdict they last got.
      for (std::size_t i : plain_defs[name]) v = v && defs[i].returns_future;
      bool had = base.contains(name);
      if (v == had) continue;
      base_changed = true;
      if (v) base.insert(name);
      else base.erase(name);
    }
    // Judging is done for this iteration, so the class tables take the new
    // verdicts at once.
    facts::TextSet changed_classes;
    for (const auto& [cls, m] : methods) {
      bool v = true;
      for (std::size_t i : method_defs[{cls, m}]) v = v && defs[i].returns_future;
      auto it = oo.future_methods.find(cls);
      bool had = it != oo.future_methods.end() && it->second.contains(m);
      if (v == had) continue;
      changed_classes.insert(cls);
      if (v) {
        oo.future_methods[cls].insert(m);
      } else {
        it->second.erase(m);
        if (it->second.empty()) oo.future_methods.erase(it);
      }
    }
    for (const auto& cls : classes) {
      facts::TextSet attrs;
      // An attribute is future if one method makes it so, unlike a method name, which needs all
      // its definitions.
      for (std::size_t i : class_methods[cls]) attrs.insert(defs[i].self_attrs.begin(), defs[i].self_attrs.end());
      auto it = oo.future_attrs.find(cls);
      if (it == oo.future_attrs.end() ? attrs.empty() : it->second == attrs) continue;
      changed_classes.insert(cls);
      if (attrs.empty()) oo.future_attrs.erase(cls);
      else oo.future_attrs.insert_or_assign(cls, std::move(attrs));
    }
    // Factories and partials, only when the functions found future changed.
    facts::TextSet check;
    if (base_changed) {
      facts::TextSet now = extras.compute(base, out.passthrough);
      // Old extras are included so that one that has dropped out is noticed and removed.
      check.insert(extra.begin(), extra.end());
      check.insert(now.begin(), now.end());
      extra = std::move(now);
    }
    for (const auto& name : plain_names) check.insert(name);
    facts::TextSet changed_names;
    for (const auto& name : check) {
      // A name can be future on either ground, so losing one does not remove it while the other
      // holds.
      bool v = base.contains(name) || extra.contains(name);
      if (v != future.contains(name)) changed_names.insert(name);
    }
    // Apply the iteration's tables.
    for (const auto& name : changed_names) {
      if (future.contains(name)) future.erase(name);
      else future.insert(name);
    }
    facts::TextSet changed_regs;
    // The records depend on the future functions, so they are rebuilt when those change, and once
    // in the first round to exist at all.
    if (!changed_names.empty() || iteration == 0) {
      DictRecs now = registries_of(facts, future, registry_nodes);
      for (const auto& [name, rec] : now) {
        auto it = registries.find(name);
        if (it == registries.end() || !same_rec(it->second, rec)) changed_regs.insert(name);
      }
      // A dict gone from the new records has changed as well, and its readers must be judged
      // again.
      for (const auto& [name, rec] : registries)
        if (!now.contains(name)) changed_regs.insert(name);
      registries = std::move(now);
    }
    if (changed_names.empty() && changed_classes.empty() && changed_regs.empty()) break;
    due.clear();
    // Suppose a returns close.shift(-1) and b returns a(x). Round 0 finds a but judges b against
    // an empty set of future functions; a then changes, b mentions it, and round 1 finds b.
    for (const auto& n : changed_names) mark(by_name, n, due, queued);
    for (const auto& n : changed_regs) mark(by_name, n, due, queued);
    for (const auto& c : changed_classes) mark(by_class, c, due, queued);
    for (std::size_t d : due) queued[d] = 0;
  }
  return out;
}

}  // namespace qv::analyzer
