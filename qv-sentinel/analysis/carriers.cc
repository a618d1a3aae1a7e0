/*
 * Decides whether an expression yields future data. Three shapes settle it outright: a negative
 * shift, a reversed window and a realigned slice. Otherwise the tree is walked for nodes that
 * bring future data in, namely marked names, columns, attributes and calls, and these are then
 * weighed against the nodes known to be lagged. Calls through objects need the class of the
 * receiver, which is worked out recursively through chained calls.
 */
#include "qv-sentinel/analysis/carriers.h"

#include "qv-sentinel/analyzer/lagged.h"
#include "qv-sentinel/analyzer/predicates.h"
#include "qv-sentinel/analyzer/registry_verdict.h"
#include "qv-sentinel/facts/calls.h"

namespace qv::analyzer {

namespace {

using pyast::K;

const facts::TextSet kNoReversed;

// A receiver of unknown class gives false, so an unresolved method call is not a carrier by this
// route.
bool resolves_future(const OO& oo, const std::optional<std::string>& cls, std::string_view method) {
  return cls && oo.resolve(*cls, method, oo.future_methods);
}

}  // namespace

std::string col_key(std::string_view column) { return "[col]" + std::string(column); }

bool has_s(const facts::TextSet& set, std::optional<std::string_view> name) {
  return name && !set.empty() && set.contains(*name);
}

std::optional<std::string> FF::recv_class(const pyast::Node& expr, const std::optional<std::string>& self_class,
                                          const facts::TextMap<std::string>& instances) const {
  if (expr.kind == K::Name) {
    auto id = expr.name_id();
    if (!id) return std::nullopt;
    // Outside a method self_class is absent, and self is then looked up like an ordinary local
    // name.
    if (*id == "self" && self_class) return self_class;
    // Instances come before class names, so a local that shares a class's name takes the class it
    // is bound to.
    if (auto it = instances.find(*id); it != instances.end()) return it->second;
    if (oo.defines.contains(*id)) return std::string(*id);
    return std::nullopt;
  }
  if (expr.kind != K::Call) return std::nullopt;
  const pyast::Node& f = facts::func(expr);
  if (f.kind == K::Attribute) {
    auto c = recv_class(f.n("value"), self_class, instances);
    // The class survives a chained call when the method returns self: C().fit(x) is still C if fit
    // is recorded so, while C().m(1) has no known class.
    if (c && oo.resolve(*c, f.attr().value_or(""), oo.self_returning)) return c;
    return std::nullopt;
  }
  if (auto id = f.name_id(); id && f.kind == K::Name && oo.defines.contains(*id)) return std::string(*id);
  return std::nullopt;
}

std::vector<const pyast::Node*> FF::carriers(const pyast::Node& expr, const facts::TextSet& future,
                                             const std::optional<std::string>& self_class,
                                             const facts::TextMap<std::string>& instances) const {
  std::vector<const pyast::Node*> out;
  auto call_carries = [&](const pyast::Node& call) {
    const pyast::Node& f = facts::func(call);
    if (auto id = f.kind == K::Name ? f.name_id() : std::nullopt) {
      if (future_funcs.contains(*id)) return true;
      if (passthrough_future_call(call, passthrough, future_funcs, nullptr)) return true;
      if (auto it = instances.find(*id); it != instances.end() && resolves_future(oo, it->second, "__call__"))
        return true;
    }
    if (future_in_composition(call, future_funcs, func_lists)) return true;
    if (registry_read_verdict(facts, f, registries) == RegistryVerdict::Future) return true;
    // A call of a call, such as C()(x), runs __call__ on what the inner call made.
    if (f.kind == K::Call) return resolves_future(oo, recv_class(f, self_class, instances), "__call__");
    if (f.kind == K::Attribute)
      return resolves_future(oo, recv_class(f.n("value"), self_class, instances), f.attr().value_or(""));
    return false;
  };
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    bool carrier = false;
    if (n->kind == K::Call) {
      carrier = call_carries(*n);
    } else if (n->kind == K::Attribute) {
      auto c = recv_class(n->n("value"), self_class, instances);
      carrier = c && oo.attr_future(*c, n->attr().value_or(""));
    } else if (n->kind == K::Name) {
      carrier = has_s(future, n->name_id());
    }
    if (carrier) out.push_back(n);
  }
  return out;
}

bool FF::expr_future(const pyast::Node& expr, const facts::TextSet& future,
                     const std::optional<std::string>& self_class,
                     const facts::TextMap<std::string>& instances) const {
  // These hold even under a later lag, so close.shift(-1).shift(1) is future while f(x).shift(1),
  // a lagged carrier, is not.
  if (facts.contains_negative_shift(expr) || facts.contains_reversed_window(expr, kNoReversed) ||
      facts.contains_slice_realign(expr))
    return true;
  std::vector<const pyast::Node*> found = carriers(expr, future, self_class, instances);
  std::vector<const pyast::Node*> hits = entry_flow::col_hits(expr, future);
  found.insert(found.end(), hits.begin(), hits.end());
  if (found.empty()) return false;
  return carrier_unlagged(found, lagged_ids(facts, expr));
}

namespace entry_flow {

std::vector<const pyast::Node*> col_hits(const pyast::Node& expr, const facts::TextSet& future) {
  std::vector<const pyast::Node*> out;
  if (future.empty()) return out;
  pyast::Walk walk = expr.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind != K::Subscript) continue;
    auto s = n->n("slice").str_const();
    // Column keys share the set with plain names, the [col] prefix keeping the name sig apart from
    // the column 'sig'.
    if (s && future.contains(col_key(*s))) out.push_back(n);
  }
  return out;
}

}  // namespace entry_flow

}  // namespace qv::analyzer
