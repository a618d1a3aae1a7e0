/*
 * Works out what a shot is charged per side: a market is chosen, its floor is looked up in a fixed
 * table, and the stated or default cost is raised to that floor. Who made the request decides how
 * much of its market and stated cost is used. The outcome keeps where each figure came from, and
 * is written out as a JSON object.
 */
#include "quorvel-engine/confirm/shot_cost.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

namespace shot_cost {

namespace {

// The row for other must stay last, because the lookup falls back to the last row, and its floor
// must stay at least as high as the rest.
constexpr std::array<FloorRow, 7> kRows = {{
    {MarketTag::us_equities, 2.5,
     "$50 stock, half tick + IBKR Pro tiered + pass-throughs (assumed) + SEC Section 31; SEC fee advisory 2026-2 "
     "(2026-02-27), IBKR stock commissions (seen 2026-11-23)"},
    {MarketTag::crypto, 7.5, "Binance spot regular tier with BNB discount; Binance fee schedule (seen 2026-11-23)"},
    {MarketTag::fx, 1.0,
     "CME 6E at 1.10, half tick + commission and fees (assumed), raised to 1.0 by Vek (2026-11-24); IBKR spot "
     "currency commissions (seen 2026-11-23)"},
    {MarketTag::futures, 1.5,
     "highest of ES, ZN, CL: half tick + $0.85 + exchange fee (assumed); CME fee schedule (2026-10-01), IBKR futures "
     "commissions (seen 2026-11-23)"},
    {MarketTag::nse_stocks, 12.5,
     "delivery: STT, stamp, NSE txn, GST, SEBI, DP charge (assumed), half tick; Zerodha charges (seen 2026-11-23)"},
    {MarketTag::nse_futures, 3.0,
     "STT 0.05% on sell (from 2026-04-01), stamp, NSE txn, brokerage, GST; Zerodha charges (seen 2026-11-23)"},
    // Fail closed: a market nobody named is charged the highest floor.
    {MarketTag::other, 12.5, "the highest row of this table (fail closed); seen 2026-11-23"},
}};

}  // namespace

const FloorRow& floor_of(MarketTag market) {
  for (const FloorRow& row : kRows)
    if (row.market == market) return row;
  // unset has no row, so it lands here and counts as 12.5.
  return kRows.back();
}

}  // namespace shot_cost

namespace {

std::string_view source_word(CostSource s) {
  switch (s) {
    case CostSource::stated: return "stated";
    case CostSource::floor: return "floor";
    case CostSource::default_: return "default";
  }
  return "default";
}

// JSON has no way to write NaN or infinity, so these become null.
json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

bool agent_chosen(trust::Caller c) {
  return c == trust::Caller::uncontained || c == trust::Caller::outside || c == trust::Caller::headless;
}

}  // namespace

json::Object ShotCost::costs_map() const {
  return json::Object{
      {"commission_bps", finite_or_null(commission_bps)},
      {"slippage_bps", 0.0},
      {"borrow_bps", finite_or_null(borrow_bps)},
      {"stated_per_side_bps", stated ? finite_or_null(*stated) : json::Value("unset")},
      {"floor_per_side_bps", finite_or_null(floor_per_side_bps)},
      {"market", vault::market_word(market)},
      {"market_source", vault::market_source_word(market_source)},
      {"source", source_word(source)},
      {"floor_table", shot_cost::kFloorTable},
      {"floor_source", shot_cost::floor_of(market).source},
  };
}

namespace confirm {

ShotCost shot_cost(const CostFacts& facts, MarketTag slice_market, MarketSource slice_source, double borrow_bps) {
  const MarketTag h = facts.slice_market;
  const bool named = h != MarketTag::unset;
  MarketTag trusted = h;
  MarketSource trusted_source = named ? MarketSource::user : MarketSource::unset;
  if (facts.harness) {
    trusted_source = named ? MarketSource::harness : MarketSource::unset;
  } else if (agent_chosen(facts.caller)) {
    // A market named by such a caller is dropped, though the source still records that one was
    // named. The unset tag then takes the 12.5 floor.
    trusted = MarketTag::unset;
    trusted_source = named ? MarketSource::unverified : MarketSource::unset;
  }

  ShotCost out;
  // The higher floor wins: crypto (7.5) in the request against a slice stored as nse_stocks (12.5)
  // charges 12.5 with the slice's source. On a tie the request's market stays.
  const bool stored_higher =
      shot_cost::floor_of(slice_market).floor_bps > shot_cost::floor_of(trusted).floor_bps;
  out.market = stored_higher ? slice_market : trusted;
  out.market_source = stored_higher ? slice_source : trusted_source;
  // Done after the comparison, so an unset market from either side ends up named other, with the
  // same floor.
  if (out.market == MarketTag::unset) out.market = MarketTag::other;

  std::optional<double> stated = facts.stated.bps_per_side;
  // Below the 10 bps default, a figure from these callers is treated as not stated, and costs_map
  // then shows it as "unset". Harness requests are exempt.
  if (stated && !facts.harness && agent_chosen(facts.caller) && *stated < 10.0) stated.reset();

  const double floor = shot_cost::floor_of(out.market).floor_bps;
  out.floor_per_side_bps = floor;
  if (stated) {
    out.stated = stated;
    // For crypto, a stated 9 is charged as 9 with source stated, while a stated 1 is raised to 7.5
    // with source floor. A figure equal to the floor counts as stated.
    out.commission_bps = std::max(*stated, floor);
    out.source = floor <= *stated ? CostSource::stated : CostSource::floor;
  } else {
    // Without a stated cost, crypto is charged the default 10, and nse_stocks its floor of 12.5.
    out.commission_bps = std::max(10.0, floor);
    out.source = floor > 10.0 ? CostSource::floor : CostSource::default_;
  }
  // NaN needs its own test because NaN < 0 is false. Positive infinity passes through and is
  // written as null by costs_map.
  out.borrow_bps = std::isnan(borrow_bps) || borrow_bps < 0 ? 0.0 : borrow_bps;
  return out;
}

}  // namespace confirm
}  // namespace qv
