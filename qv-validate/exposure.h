// Exposure and risk rows: bar by bar, how volatile the held positions' one-bar
// return was over the window of at most sixty bars ending at that bar
// (robustly, from the median absolute deviation), the cut of that estimate to
// a tail and its picked bars, and how many values of two series are of
// material size next to their magnitude-weighted median.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// The panel's symbols and, in the same order, one price series per symbol.
struct PriceView {
  std::span<const std::string> symbols;
  std::span<const std::vector<double>> prices;
};

using WeightRows = std::vector<std::vector<double>>;

struct HeldRisk {
  std::vector<double> rows;  // the risk of the first n - 1 bars
  std::vector<double> held;  // the risk at each picked bar
};

struct RiskRows {
  std::vector<double> values;  // one per weight row; 0 where none can be told

  // `picks` count bars from 1; a pick of 0 or past the end gives 0.
  HeldRisk held(std::uint64_t n, std::span<const std::uint64_t> picks) const;
};

struct MaterialExposure {
  double size;
  std::uint64_t first_bars;
  std::uint64_t second_bars;
};

namespace exposure {

// Each name's price series: that of the first symbol of the same text, or none.
std::vector<const std::vector<double>*> series_of(const PriceView& prices, std::span<const std::string> names);

RiskRows risk_rows(const PriceView& prices, std::span<const std::string> names, const WeightRows& rows);
MaterialExposure material_exposure(std::span<const double> first, std::span<const double> second);

}  // namespace exposure
}  // namespace qv
