/*
 * Computes, for plain functions, which parameters have their call result returned without a lag.
 * read_function gathers once what stays fixed, then passes run through_of, which uses param_uses
 * on assigned and returned expressions, and fold combines the definitions of one name into a
 * record. The records of the previous pass feed the next one, and a changed record queues the
 * functions that call that name. pass_infos turns the finished records into positions and names.
 */
#include "qv-sentinel/analysis/passthrough.h"

#include <unordered_map>

#include "qv-sentinel/analysis/bindings.h"
#include "qv-sentinel/analyzer/lagged.h"
#include "qv-sentinel/facts/calls.h"
#include "qv-sentinel/facts/fields.h"
#include "qv-sentinel/facts/scope.h"

namespace qv::analyzer {

namespace {

using pyast::K;
using Aliases = facts::TextMap<facts::TextSet>;

// Names anywhere inside the target count, so an assignment to df[i] marks both df and i as bound.
void bound_names_into(const pyast::Node& node, facts::TextSet& names) {
  pyast::Walk walk = node.walk();
  while (const pyast::Node* n = walk.next())
    if (auto id = n->name_id()) names.emplace(*id);
}

std::optional<std::string_view> plain_name(const pyast::Node& n) { return n.name_id(); }

// One plain function, with what its record depends on read once.
struct Fn {
  std::string name;
  std::vector<std::string> params;
  // Parameters not rebound anywhere in the scope. Order is ignored: a rebinding after the call
  // removes the parameter as well.
  facts::TextSet live;
  std::vector<const pyast::Node*> assigns;
  std::vector<const pyast::Node*> returns;  // the values
  facts::TextSet callees;                   // names called in its scope
  facts::TextSet result;                    // parameters passed through, last computed
};

// Collects for a parameter the nodes that carry its call result, then keeps the parameter if at
// least one of those nodes is not lagged. So fn(df).shift(1) gives nothing, while fn(df).shift(1)
// + fn(df) gives fn.
facts::TextSet param_uses(const Fn& fn, const facts::TextMap<PassThrough>& prev, const Facts& facts,
                          const pyast::Node& expr, const Aliases& aliases) {
  // The keys are views of the strings held in fn.live. That is why names are looked up there again
  // before use: a view of a string in marked would dangle after the iteration.
  std::unordered_map<std::string_view, std::vector<const pyast::Node*>> uses;
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind == K::Call) {
      const pyast::Node& f = facts::func(*n);
      auto g = plain_name(f);
      if (!g) continue;
      if (fn.live.contains(*g)) uses[*fn.live.find(*g)].push_back(n);
      auto entry = prev.find(*g);
      if (entry == prev.end()) continue;
      const PassThrough& info = entry->second;
      // A set, so that a parameter handed over in two places of one call is recorded once for that
      // call.
      facts::TextSet marked;
      const auto& args = facts::args(*n);
      // With apply(fn, df) passing fn through, the call apply(df, fn) puts df at position 0, where
      // apply expects fn, so df is marked. Arguments past the known parameters are ignored.
      for (std::size_t i = 0; i < args.size() && i < info.params.size(); ++i) {
        if (args[i]->kind == K::Starred || !info.through.contains(info.params[i])) continue;
        auto a = plain_name(*args[i]);
        if (a && fn.live.contains(*a)) marked.emplace(*a);
      }
      for (const auto& kw : facts::keywords(*n)) {
        auto* arg = std::get_if<pyast::fv::OptStr>(kw->field("arg"));
        // A ** argument has no name to match and is skipped.
        if (!arg || !arg->s || !info.through.contains(*arg->s)) continue;
        auto a = plain_name(kw->n("value"));
        if (a && fn.live.contains(*a)) marked.emplace(*a);
      }
      for (const auto& p : marked) uses[*fn.live.find(p)].push_back(n);
    } else if (auto id = n->name_id()) {
      auto alias = aliases.find(*id);
      if (alias == aliases.end()) continue;
      // Alias sets hold results of param_uses, which are names from fn.live, so this lookup finds
      // its entry.
      for (const auto& p : alias->second) uses[*fn.live.find(p)].push_back(n);
    }
  }
  facts::TextSet out;
  // Leaves before the lag search when nothing in the expression carries a parameter's result.
  if (uses.empty()) return out;
  NodeSet lagged = lagged_ids(facts, expr);
  for (const auto& [param, nodes] : uses)
    for (const pyast::Node* u : nodes)
      if (!lagged.contains(u)) {
        out.emplace(param);
        break;
      }
  return out;
}

// Reads the syntax once, since none of this depends on other functions' records; the result field
// is left empty for the first pass to fill.
Fn read_function(const Facts& facts, const pyast::Node& def) {
  Fn fn;
  fn.name = std::string(facts::text_field(def, "name").value_or(""));
  fn.params = param_names(def);
  const std::vector<const pyast::Node*>& scope = facts.scope_nodes(def.list("body"));
  facts::TextSet rebound;
  for (const pyast::Node* n : scope) {
    switch (n->kind) {
      case K::Assign:
      case K::AugAssign:
      case K::AnnAssign:
        for (const pyast::Node* t : targets_of(*n)) bound_names_into(*t, rebound);
        break;
      case K::For:
      case K::comprehension: bound_names_into(n->n("target"), rebound); break;
      case K::NamedExpr:
        if (auto id = plain_name(n->n("target"))) rebound.emplace(*id);
        break;
      default: break;
    }
    if (n->kind == K::Assign) fn.assigns.push_back(n);
    if (n->kind == K::Return)
      if (const pyast::Node* v = n->node("value")) fn.returns.push_back(v);
    // Callees decide which functions are read again when a record changes; a parameter's own name
    // may be among them.
    if (n->kind == K::Call)
      if (auto g = plain_name(facts::func(*n))) fn.callees.emplace(*g);
  }
  for (const auto& p : fn.params)
    if (!rebound.contains(p)) fn.live.insert(p);
  return fn;
}

facts::TextSet through_of(const Fn& fn, const facts::TextMap<PassThrough>& prev, const Facts& facts) {
  Aliases aliases;
  // Two sweeps let an alias be used above its assignment by one link. For z = y + 1 followed by y
  // = fn(x), the first sweep learns y and the second learns z. Links written in forward order
  // resolve within one sweep.
  for (int pass = 0; pass < 2; ++pass)
    for (const pyast::Node* a : fn.assigns) {
      facts::TextSet s = param_uses(fn, prev, facts, a->n("value"), aliases);
      if (s.empty()) continue;
      // Plain names become aliases, so a = b = fn(x) marks both; a tuple target has no single name
      // and is passed over. Sets are merged, not replaced.
      for (const auto& t : a->list("targets"))
        if (auto id = t ? plain_name(*t) : std::nullopt) aliases[std::string(*id)].insert(s.begin(), s.end());
    }
  facts::TextSet r;
  for (const pyast::Node* v : fn.returns) {
    facts::TextSet s = param_uses(fn, prev, facts, *v, aliases);
    r.insert(s.begin(), s.end());
  }
  return r;
}

// The record the definitions of one name give, in order: a conflict (other
// parameters, or nothing left passed through) ends the name for the pass.
std::optional<PassThrough> fold(const std::vector<std::size_t>& defs, const std::vector<Fn>& fns) {
  std::optional<PassThrough> rec;
  for (std::size_t i : defs) {
    const Fn& fn = fns[i];
    if (!rec) {
      // Definitions before the first one that passes something through are skipped, and their
      // parameters are not compared.
      if (!fn.result.empty()) rec = PassThrough{fn.params, fn.result};
      continue;
    }
    if (rec->params != fn.params) return std::nullopt;
    // Keeps what the definitions have in common: {a, b} followed by {b} leaves {b}.
    std::erase_if(rec->through, [&](const std::string& p) { return !fn.result.contains(p); });
    if (rec->through.empty()) return std::nullopt;
  }
  return rec;
}

}  // namespace

std::vector<std::string> param_names(const pyast::Node& function) {
  std::vector<std::string> out;
  const pyast::Node& args = function.n("args");
  // The order is part of the contract, because param_uses and pass_infos use the index in this
  // list as the call position. The *args and **kwargs parameters are left out.
  for (const char* field : {"posonlyargs", "args", "kwonlyargs"})
    for (const auto& a : args.list(field))
      if (auto* s = a ? std::get_if<pyast::fv::Str>(a->field("arg")) : nullptr) out.push_back(s->s);
  return out;
}

facts::TextMap<PassThrough> param_passthrough(const Facts& facts, std::span<const pyast::Node* const> plain_functions,
                                              const sys::CancelToken* cancel) {
  std::vector<Fn> fns;
  fns.reserve(plain_functions.size());
  facts::TextMap<std::vector<std::size_t>> defs_of;     // name -> its definitions in order
  facts::TextMap<std::vector<std::size_t>> callers_of;  // name -> functions calling it
  for (const pyast::Node* def : plain_functions) {
    fns.push_back(read_function(facts, *def));
    std::size_t i = fns.size() - 1;
    defs_of[fns[i].name].push_back(i);
    for (const auto& c : fns[i].callees) callers_of[c].push_back(i);
  }
  facts::TextMap<PassThrough> current;
  std::vector<std::size_t> due(fns.size());
  for (std::size_t i = 0; i < fns.size(); ++i) due[i] = i;
  std::vector<char> queued(fns.size(), 0);
  // Bounds the passes even if records kept changing; normally the loop ends earlier, when a pass
  // queues nobody.
  const std::size_t limit = fns.size() + 2;
  for (std::size_t iteration = 0; iteration < limit && !due.empty(); ++iteration) {
    // Checked between passes, so a cancelled search returns the map as the last finished pass left
    // it.
    if (cancel && cancel->cancelled()) break;
    facts::TextSet refold;
    for (std::size_t i : due) {
      // All due functions are judged against the same records, because current is written only
      // after this loop; the order of due therefore does not affect the outcome.
      fns[i].result = through_of(fns[i], current, facts);
      refold.insert(fns[i].name);
    }
    std::vector<std::pair<std::string, std::optional<PassThrough>>> changed;
    for (const auto& name : refold) {
      std::optional<PassThrough> rec = fold(defs_of.find(name)->second, fns);
      auto it = current.find(name);
      std::optional<PassThrough> old = it == current.end() ? std::nullopt : std::optional(it->second);
      if (rec != old) changed.emplace_back(name, std::move(rec));
    }
    due.clear();
    for (auto& [name, rec] : changed) {
      if (rec) {
        // Applied after the comparisons are done. A name whose definitions no longer agree is
        // erased, and its callers are queued just as for a new record.
        current.insert_or_assign(name, std::move(*rec));
      } else {
        current.erase(name);
      }
      if (auto it = callers_of.find(name); it != callers_of.end())
        for (std::size_t d : it->second)
          if (!queued[d]) {
            queued[d] = 1;
            due.push_back(d);
          }
    }
    // Clears just the flags set in this pass, so the functions can be queued again in the next
    // one.
    for (std::size_t d : due) queued[d] = 0;
  }
  return current;
}

facts::TextMap<PassInfo> pass_infos(const facts::TextMap<PassThrough>& map) {
  facts::TextMap<PassInfo> out;
  for (const auto& [name, rec] : map) {
    PassInfo info;
    // Params [fn, df] with df passed through give position 1 and the name df.
    for (std::size_t i = 0; i < rec.params.size(); ++i)
      if (rec.through.contains(rec.params[i])) info.positions.push_back(i);
    info.names = rec.through;
    out.emplace(name, std::move(info));
  }
  return out;
}

}  // namespace qv::analyzer
