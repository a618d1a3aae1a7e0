// The cost basis of a confirmation shot: the cost per side charged on the
// held-back tail, never below the floor of the data's market, and the market
// itself. A market or a low stated cost that an uncontained agent could have
// chosen is not trusted: the stored slice market or the highest floor wins.
#pragma once

#include <optional>
#include <string_view>

#include "qv-journal/vault/market_tag.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/trust.h"

namespace qv {

enum class CostSource { stated, floor, default_ };

struct ShotCost {
  std::optional<double> stated;  // the stated cost per side, when kept
  double commission_bps = 0;     // the cost per side charged; slippage is in it
  double floor_per_side_bps = 0;
  double borrow_bps = 0;
  CostSource source = CostSource::default_;
  MarketSource market_source = MarketSource::unset;
  MarketTag market = MarketTag::other;  // never unset

  // The costs map of the reply and of the shot line.
  json::Object costs_map() const;
};

namespace shot_cost {

inline constexpr std::string_view kFloorTable = "2026-11-24";

// The floor row of a market (unset and other share the highest one).
struct FloorRow {
  MarketTag market;
  double floor_bps;
  std::string_view source;
};
const FloorRow& floor_of(MarketTag market);

}  // namespace shot_cost

namespace confirm {

// What the request's trust says of the cost and the market. Only a trusted
// maker other than the trust reader may set `harness`.
struct CostFacts {
  trust::Caller caller = trust::Caller::user;
  Stated stated;
  MarketTag slice_market = MarketTag::unset;
  bool harness = false;
};

// The slice's stored market and source come from its record; borrow is the
// run's recorded borrow in basis points.
ShotCost shot_cost(const CostFacts& facts, MarketTag slice_market, MarketSource slice_source, double borrow_bps);

}  // namespace confirm
}  // namespace qv
