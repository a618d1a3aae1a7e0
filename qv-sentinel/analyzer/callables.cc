/*
 * Decides, for a parsed Python expression, whether calling it or reading it yields future data,
 * using the module tables and one scope's bindings without changing either. call_is_future
 * branches on the shape of the called expression and asks future_callable_expr about functions
 * passed as values. Both find methods through instance_class and then the class model, so an
 * unknown receiver counts as not future. rewrap_future_name answers a separate question, walking
 * down a method chain to the constructor at its root.
 */
#include "qv-sentinel/analyzer/callables.h"

#include <array>

#include "qv-sentinel/analyzer/lagged.h"
#include "qv-sentinel/analyzer/predicates.h"
#include "qv-sentinel/facts/calls.h"

namespace qv::analyzer {

namespace {

using pyast::K;

// Methods that call the function they are given.
constexpr std::array<std::string_view, 6> kApplying = {"map", "agg", "pipe", "apply", "transform", "aggregate"};

bool is_applying(std::string_view attr) {
  for (std::string_view a : kApplying)
    if (a == attr) return true;
  return false;
}

}  // namespace

// The qualified name is needed because this member hides the free function that does the work.
std::optional<std::string> Callables::instance_class(const pyast::Node& expr) const {
  return analyzer::instance_class(ClassTables{m_.oo, m_.classes, m_.class_factories, s_.instances}, expr);
}

// Without a class the answer is false. Otherwise the first class in resolution order that defines
// the method decides, so an unflagged override hides a flagged base method.
bool Callables::future_method(const std::optional<std::string>& cls, std::string_view method) const {
  return cls && m_.oo.resolve(*cls, method, m_.oo.future_methods);
}

// The size test guards both index reads. A third argument, Python's default for getattr, is
// accepted and ignored, while a method name that does not resolve to a constant string gives
// nothing.
std::optional<std::pair<std::string, std::string>> Callables::getattr_target(const pyast::Node& call) const {
  const pyast::Node& func = facts::func(call);
  const auto& args = facts::args(call);
  if (func.name_id() != "getattr" || args.size() < 2) return std::nullopt;
  auto cls = instance_class(*args[0]);
  auto method = m_.facts.resolve_str_const(*args[1]);
  if (!cls || !method) return std::nullopt;
  return std::pair{std::move(*cls), std::string(*method)};
}

// Only a callee that is a bare name can match the table. With run recorded as positions {0} and
// names {fn}, run(x, fut) is false because only x is examined, while run(fut) is true.
bool passthrough_future_call(const pyast::Node& call, const facts::TextMap<PassInfo>& passthrough,
                             const facts::TextSet& future_funcs,
                             const std::function<bool(const pyast::Node&)>* scope_test) {
  const pyast::Node& f = facts::func(call);
  auto id = f.kind == K::Name ? f.name_id() : std::nullopt;
  if (!id) return false;
  auto entry = passthrough.find(*id);
  if (entry == passthrough.end()) return false;
  auto hands_future = [&](const pyast::Node& v) {
    auto name = v.kind == K::Name ? v.name_id() : std::nullopt;
    return (name && future_funcs.contains(*name)) || (scope_test && (*scope_test)(v));
  };
  const auto& args = facts::args(call);
  // A call may pass fewer arguments than the function has positions, hence the bound. A starred
  // argument is passed over, so run(*fut) does not match.
  for (std::size_t k : entry->second.positions)
    if (k < args.size() && args[k]->kind != K::Starred && hands_future(*args[k])) return true;
  for (const auto& kw : facts::keywords(call)) {
    // In Python's tree a ** argument is a keyword without a name, so the name is tested before the
    // lookup.
    auto* arg = std::get_if<pyast::fv::OptStr>(kw->field("arg"));
    if (arg && arg->s && entry->second.names.contains(*arg->s) && hands_future(kw->n("value"))) return true;
  }
  return false;
}

// Adds the scope's view to the table lookup: run(fn=cb) matches through the test, since cb is
// bound only in the scope. The function object is a local, which suffices because the pointer is
// used during the call alone.
bool Callables::passthrough_future_call(const pyast::Node& call) const {
  std::function<bool(const pyast::Node&)> test = [this](const pyast::Node& v) { return future_callable_expr(v); };
  return analyzer::passthrough_future_call(call, m_.passthrough, m_.future_funcs, &test);
}

// Each branch returns only on a positive answer; otherwise control goes on to the registry and
// composition checks, and last to the method lookup.
bool Callables::call_is_future(const pyast::Node& call) const {
  const pyast::Node& f = facts::func(call);
  // For a walrus callee this branch looks up the target's name, not the assigned value: (fut :=
  // g)(x) is future.
  if (f.kind == K::NamedExpr) {
    auto id = f.n("target").name_id();
    if (id && (m_.future_funcs.contains(*id) || s_.future_callables.contains(*id))) return true;
  } else if (auto id = f.name_id()) {
    if (m_.future_funcs.contains(*id) || s_.future_callables.contains(*id) || passthrough_future_call(call)) return true;
    // Calling an instance runs its class's __call__, so m(x) depends on that method's flag.
    auto inst = s_.instances.find(*id);
    if (inst != s_.instances.end() && future_method(inst->second, "__call__")) return true;
  } else if (f.kind == K::Call) {
    // Covers both Model()(x), where the inner call builds an instance, and getattr(m,
    // 'predict_next')(x), where it yields the method itself.
    if (future_method(instance_class(f), "__call__") || future_callable_expr(f)) return true;
  } else if (f.kind == K::Attribute && is_applying(f.attr().value_or(""))) {
    // The applying method runs its argument, so df.apply(fut) gives future data although df itself
    // is unknown. The positional loop and the keyword loop treat any argument alike, whatever its
    // name.
    for (const auto& a : facts::args(call))
      if (future_callable_expr(*a)) return true;
    for (const auto& kw : facts::keywords(call))
      if (future_callable_expr(kw->n("value"))) return true;
  }
  if (registry_read_verdict(m_.facts, f, s_.registries) == RegistryVerdict::Future ||
      future_in_composition(call, m_.future_funcs, m_.func_lists) ||
      registry_read_verdict(m_.facts, f, m_.dict_recs) == RegistryVerdict::Future)
    return true;
  if (f.kind != K::Attribute) return false;
  return future_method(instance_class(f.n("value")), f.attr().value_or(""));
}

bool Callables::future_callable_expr(const pyast::Node& expr) const {
  // A decided registry verdict is final; only Undecided lets the checks by expression shape run.
  switch (registry_read_verdict(m_.facts, expr, s_.registries, &m_.dict_recs)) {
    case RegistryVerdict::Future: return true;
    case RegistryVerdict::NotFuture: return false;
    case RegistryVerdict::Undecided: break;
  }
  if (expr.kind == K::Call) {
    // Among calls, only getattr with a known class and constant name counts as a callable here, so
    // a plain f() is false.
    auto target = getattr_target(expr);
    return target && m_.oo.resolve(target->first, target->second, m_.oo.future_methods);
  }
  if (auto id = expr.name_id()) return s_.future_callables.contains(*id) || m_.future_funcs.contains(*id);
  if (expr.kind == K::Attribute) return future_method(instance_class(expr.n("value")), expr.attr().value_or(""));
  return false;
}

// Resolvable does not mean future: any bare name qualifies, even one found in no table, and so
// does any attribute of a known instance. This separates a negative answer from an expression that
// could not be judged.
bool Callables::resolvable_callable_expr(const pyast::Node& expr) const {
  if (registry_read_verdict(m_.facts, expr, s_.registries, &m_.dict_recs) != RegistryVerdict::Undecided) return true;
  if (expr.kind == K::Name) return true;
  if (expr.kind == K::Attribute) return instance_class(expr.n("value")).has_value();
  return expr.kind == K::Call && getattr_target(expr).has_value();
}

std::optional<std::string> Callables::rewrap_future_name(const pyast::Node& expr) const {
  const pyast::Node* n = &expr;
  // Every pass either stops or moves n to its receiver. For pd.Series(fut).rolling(5).mean() it
  // goes from the mean call to the rolling call to pd.Series(fut), where it breaks.
  while (true) {
    if (n->kind == K::Attribute || n->kind == K::Subscript) {
      n = &n->n("value");
      continue;
    }
    if (n->kind != K::Call) return std::nullopt;
    const pyast::Node& f = facts::func(*n);
    // Must precede the attribute step: pd.DataFrame is itself an attribute, and the walk would
    // otherwise descend into pd.
    if (m_.facts.is_rewrap_ctor(f)) break;
    if (f.kind != K::Attribute) return std::nullopt;
    // A shift not known to be negative ends the search, so pd.DataFrame(fut).shift(1) yields no
    // name.
    if (f.attr() == "shift" && !m_.facts.is_negative_shift(*n)) return std::nullopt;
    n = &f.n("value");
  }
  const pyast::Node* data = facts::kw(*n, "data");
  if (!data && !facts::args(*n).empty()) data = facts::args(*n).front().get();
  if (!data) return std::nullopt;
  // Lagged reads are told apart by node, not by name, so one lagged use of a name does not excuse
  // another use of it in the same expression.
  NodeSet lagged = lagged_ids(m_.facts, *data);
  pyast::Walk walk = data->walk();
  while (const pyast::Node* d = walk.next()) {
    auto id = d->name_id();
    if (id && s_.future.contains(*id) && !lagged.contains(d)) return std::string(*id);
  }
  return std::nullopt;
}

}  // namespace qv::analyzer
