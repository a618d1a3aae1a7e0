/*
 * Collects tunable values from a parsed module in two passes: first the statements of its own
 * body, then the calls met on a walk of the whole tree. Both passes hand the value node to
 * param_literal, which takes off one sign and lets value_of pick the alternative to store. Results
 * go through Params::insert, so a later literal under the same key replaces the earlier value.
 */
#include "qv-sentinel/report/params.h"

#include <array>
#include <string_view>

#include "qv-sentinel/facts/calls.h"

namespace qv::report {

namespace {

using pyast::K;
namespace fv = pyast::fv;

constexpr std::array<std::string_view, 10> kTunableKeywords = {
    "n", "com", "span", "alpha", "window", "period", "lookback", "halflife", "threshold", "min_periods"};

const pyast::Const* constant_of(const pyast::Node& node) {
  if (node.kind != K::Constant) return nullptr;
  auto* c = std::get_if<fv::Const>(node.field("value"));
  return c ? &c->c : nullptr;
}

std::optional<ParamValue> value_of(const pyast::Const& c, bool negative, bool allow_text) {
  if (auto* i = std::get_if<num::BigInt>(&c.v)) return ParamValue{negative ? -*i : *i};
  if (auto* d = std::get_if<double>(&c.v)) return ParamValue{negative ? -*d : *d};
  if (auto* s = std::get_if<pyast::Const::Str>(&c.v); s && allow_text) return ParamValue{s->text};
  return std::nullopt;
}

}  // namespace

std::optional<ParamValue> param_literal(const pyast::Node& node, bool allow_text) {
  // -3 parses as an operation over the constant 3, so constant_of(node) alone would turn it down.
  if (auto signed_number = node.signed_number()) {
    const pyast::Const* c = constant_of(*signed_number->constant);
    return c ? value_of(*c, signed_number->negative, allow_text) : std::nullopt;
  }
  const pyast::Const* c = constant_of(node);
  return c ? value_of(*c, false, allow_text) : std::nullopt;
}

Params module_params(const pyast::Node& module) {
  Params params;
  for (const auto& stmt : module.list("body")) {
    if (stmt->kind != K::Assign) continue;
    const auto& targets = stmt->list("targets");
    // a = b = 1 has two targets and a.b = 1 has no Name target, so neither gives a parameter.
    if (targets.size() != 1 || targets[0]->kind != K::Name) continue;
    auto id = targets[0]->name_id();
    if (!id) continue;
    if (auto value = param_literal(stmt->n("value"), true)) params.insert(std::string(*id), std::move(*value));
  }
  // The walk also enters function bodies, where the loop above never looks: a call inside def f
  // counts, an assignment there does not.
  pyast::Walk walk = module.walk();
  while (const pyast::Node* n = walk.next()) {
    if (n->kind != K::Call) continue;
    auto name = facts::call_name(*n);
    if (!name || name->empty()) continue;
    for (const auto& kw : facts::keywords(*n)) {
      auto* arg = std::get_if<fv::OptStr>(kw->field("arg"));
      if (!arg || !arg->s) continue;
      bool tunable = false;
      for (std::string_view k : kTunableKeywords) tunable = tunable || *arg->s == k;
      if (!tunable) continue;
      if (auto value = param_literal(kw->n("value"), false))
        params.insert(std::string(*name) + "." + *arg->s, std::move(*value));
    }
  }
  return params;
}

}  // namespace qv::report
