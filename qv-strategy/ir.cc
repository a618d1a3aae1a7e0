/*
 * Implements the few operations on the strategy records that need more than member access. They
 * resolve defaults and fallbacks, or pick the held variant alternative, and they leave the record
 * unchanged.
 */
#include "qv-strategy/ir.h"

namespace qv::ir {

namespace {
// Merges the lambdas into one visitor. With no catch-all among them, a new Node alternative fails
// to compile until children() handles it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

// Missing names keep their defaults: {"slow":40} gives 12, 40, 9.
MacdParams IndicatorRef::macd_params() const {
  MacdParams m;
  if (auto it = params.find("fast"); it != params.end()) m.fast = it->second;
  if (auto it = params.find("slow"); it != params.end()) m.slow = it->second;
  if (auto it = params.find("signal"); it != params.end()) m.signal = it->second;
  return m;
}

IndicatorRef ScoreTerm::own_ref() const { return IndicatorRef{indicator, ticker, window, offset, params}; }

IndicatorRef ScoreTerm::to_ref(const std::string& fallback) const {
  IndicatorRef r = own_ref();
  if (!r.ticker || r.ticker->empty()) r.ticker = fallback;
  return r;
}

// The pointers lead into this node, so they are valid only while it lives and its child lists are
// unchanged.
std::vector<const Node*> Node::children() const {
  std::vector<const Node*> out;
  auto all = [&](const std::vector<Node>& kids) {
    for (const auto& k : kids) out.push_back(&k);
  };
  std::visit(Overload{
                 [](const Asset&) {},
                 [&](const WeightEqual& n) { all(n.children); },
                 [&](const WeightSpecified& n) {
                   for (const auto& p : n.children) out.push_back(&p.node);
                 },
                 [&](const WeightInverseVol& n) { all(n.children); },
                 [&](const WeightVol& n) { all(n.children); },
                 [&](const Group& n) { all(n.children); },
                 [&](const If& n) {
                   out.push_back(&*n.then);
                   if (n.otherwise) out.push_back(&**n.otherwise);
                 },
                 [&](const Filter& n) { all(n.children); },
             },
             v);
  return out;
}

// Integers beyond 2^53 may round.
double as_double(const IntOrFloat& x) {
  if (const auto* i = std::get_if<std::int64_t>(&x)) return static_cast<double>(*i);
  return std::get<double>(x);
}

const std::string& Strategy::name() const {
  // The variant has two alternatives, so when rule() is null the allocation is the one held.
  return rule() ? rule()->name : allocation()->name;
}

const std::string& Strategy::description() const {
  return rule() ? rule()->description : allocation()->description;
}

}  // namespace qv::ir
