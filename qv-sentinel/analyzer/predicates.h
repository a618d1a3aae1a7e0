// Shape questions the flow analysis and rule checks ask of expressions:
// parameter sweeps, static group keys, price data, variances, means,
// cumulative levels, compositions of functions and rolling calls. Each
// answers from the tree and the tables it is given; none changes state.
#pragma once

#include <optional>
#include <unordered_set>
#include <vector>

#include "qv-sentinel/analyzer/func_dicts.h"
#include "qv-sentinel/analyzer/scope_set.h"
#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::analyzer {

// A loop whose target, or its iterable's root name, is a parameter word.
bool param_sweep(const pyast::Node& target, const pyast::Node& iterable);
// A groupby whose keys (positional, then by=, lists opened one level) are
// all text constants without a time word.
bool static_group_keys(const pyast::Node& groupby_call);
// Price data: a root name in price (the scope's price set) or with a price
// word, or a subscript by a price-word text.
bool receiver_price_tainted(const pyast::Node& expr, const ScopeSet& price);
bool varish(const pyast::Node& expr);
bool meanish(const pyast::Node& expr);
// Undifferenced cumulative levels: a name in levels (the scope's set), or a
// chain with cumsum or cumprod and neither diff nor pct_change.
bool levelish(const pyast::Node& expr, const ScopeSet& levels);

// A call of pipe, chain, reduce or compose one of whose arguments names a
// future-returning function, directly or through a list of functions.
bool future_in_composition(const pyast::Node& call, const facts::TextSet& future_funcs, const FuncLists& func_lists);
// Some carrier of future data is not read lagged; with no lagged nodes any
// carrier counts.
bool carrier_unlagged(const std::vector<const pyast::Node*>& carriers,
                      const std::unordered_set<const pyast::Node*>& lagged);
// The index of the first "rolling" in an attribute chain.
std::optional<std::size_t> rolling_position(const std::vector<std::string_view>& chain);
// Some text constant of the expression is a returns word.
bool mentions_returns(const pyast::Node& expr);
// x.rolling(..., center=True), with the boolean True itself.
bool centred_rolling_call(const pyast::Node& node);

}  // namespace qv::analyzer
