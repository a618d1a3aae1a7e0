// Questions about the attribute chain of an expression (facts::chain_attrs:
// the attribute and method names from the root outward).
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace qv::analyzer::rules {

using Chain = std::vector<std::string_view>;

inline bool holds(const Chain& chain, std::string_view name) {
  return std::find(chain.begin(), chain.end(), name) != chain.end();
}

// The chain sorts or ranks outside any groupby: a ranking over the whole sample.
inline bool full_ranking(const Chain& chain) {
  return (holds(chain, "sort_values") || holds(chain, "rank") || holds(chain, "nlargest")) && !holds(chain, "groupby");
}

}  // namespace qv::analyzer::rules
