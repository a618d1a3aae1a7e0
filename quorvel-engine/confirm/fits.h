// What the fit step measures on the discovery part before a shot is spent,
// and what grading reads: the discovery fit at the shot's costs, the
// material-member portfolio of a panel, or the crash figures of one asset.
#pragma once

#include <optional>
#include <vector>

#include "qv-validate/discovery.h"

namespace qv::confirm {

// Two or more visible symbols: the portfolio of the members whose exposure
// was material ("S1"), priced over the discovery part.
struct PanelFit {
  std::vector<double> s1_returns;  // per discovery bar
  DiscoveryFit fit;                // of s1_returns, against the same benchmark
  std::vector<bool> material;      // per visible symbol, in symbol order
};

struct Fits {
  DiscoveryFit discovery;  // the discovery returns at the shot's costs
  std::optional<PanelFit> panel;
  std::optional<AssetCrash> crash;  // exactly one visible symbol
};

}  // namespace qv::confirm
