/*
 * Pins how confirm::shot_cost picks the market, the floor and the cost per side from the caller's
 * trust, and how confirm_size bounds what a shot may score. A table of callers and stored markets
 * goes through shot_cost field by field, then costs_map is compared as whole JSON text, so key
 * order and wording count as well as values. The floor table and the size limit are checked on
 * their own at their edges.
 */
#include "quorvel-engine/confirm/shot_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv-json/writer.h"
#include "quorvel-engine/confirm/confirm_size.h"

namespace qv {
namespace {

using trust::Caller;

// One row of the table below: `facts`, `stored` and `stored_source` go into shot_cost, and the
// fields after them are what the ShotCost must hold. The rows are filled by position, so a moved
// or added field shifts the meaning of each row.
struct Case {
  const char* name;
  confirm::CostFacts facts;
  MarketTag stored;
  MarketSource stored_source;
  MarketTag market;
  MarketSource market_source;
  CostSource source;
  double commission;
  double floor;
  std::optional<double> stated;
};

TEST(ShotCostTest, MarketFloorAndStatedCostAsTheCallerMayChooseThem) {
  // 9.5 and 20 fall on either side of the cutoff for callers who are not trusted: the headless row
  // loses its 9.5, the outside row keeps its 20.
  const Stated none{}, three{3.0}, twenty{20.0}, nine{9.5};
  const Case cases[] = {
      {"contained keeps its market and cost", {Caller::contained, three, MarketTag::us_equities},
       MarketTag::us_equities, MarketSource::user, MarketTag::us_equities, MarketSource::user, CostSource::stated, 3.0,
       2.5, 3.0},
      {"an outside caller's low cost and market are dropped", {Caller::outside, three, MarketTag::us_equities},
       MarketTag::us_equities, MarketSource::user, MarketTag::other, MarketSource::unverified, CostSource::floor, 12.5,
       12.5, std::nullopt},
      {"an outside caller's cost of 10 or more is kept", {Caller::outside, twenty, MarketTag::unset}, MarketTag::unset,
       MarketSource::unset, MarketTag::other, MarketSource::unset, CostSource::stated, 20.0, 12.5, 20.0},
      {"headless counts as an agent's choice", {Caller::headless, nine, MarketTag::fx}, MarketTag::fx,
       MarketSource::user, MarketTag::other, MarketSource::unverified, CostSource::floor, 12.5, 12.5, std::nullopt},
      {"no cost stated charges 10 over a lower floor", {Caller::contained, none, MarketTag::fx}, MarketTag::fx,
       MarketSource::user, MarketTag::fx, MarketSource::user, CostSource::default_, 10.0, 1.0, std::nullopt},
      {"a stored market with a higher floor wins", {Caller::user, none, MarketTag::crypto}, MarketTag::nse_stocks,
       MarketSource::harness, MarketTag::nse_stocks, MarketSource::harness, CostSource::floor, 12.5, 12.5,
       std::nullopt},
      {"a stated cost under the floor is raised to it", {Caller::user, three, MarketTag::nse_futures},
       MarketTag::unset, MarketSource::unset, MarketTag::other, MarketSource::unset, CostSource::floor, 12.5, 12.5,
       3.0},
      {"a tie keeps the trusted market", {Caller::contained, three, MarketTag::crypto}, MarketTag::crypto,
       MarketSource::unverified, MarketTag::crypto, MarketSource::user, CostSource::floor, 7.5, 7.5, 3.0},
      {"a harness maker is trusted like the user", {Caller::outside, three, MarketTag::fx, true}, MarketTag::unset,
       MarketSource::unset, MarketTag::other, MarketSource::unset, CostSource::floor, 12.5, 12.5, 3.0},
      {"a harness market names its source", {Caller::outside, twenty, MarketTag::crypto, true}, MarketTag::crypto,
       MarketSource::user, MarketTag::crypto, MarketSource::harness, CostSource::stated, 20.0, 7.5, 20.0},
  };
  for (const Case& c : cases) {
    // The rows share one set of expectations, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const ShotCost cost = confirm::shot_cost(c.facts, c.stored, c.stored_source, 4.0);
    EXPECT_EQ(cost.market, c.market);
    EXPECT_EQ(cost.market_source, c.market_source);
    EXPECT_EQ(cost.source, c.source);
    // Exact equality holds here because each cost and floor in the table (2.5, 7.5, 12.5 and so
    // on) has an exact binary form.
    EXPECT_EQ(cost.commission_bps, c.commission);
    EXPECT_EQ(cost.floor_per_side_bps, c.floor);
    EXPECT_EQ(cost.stated, c.stated);
    EXPECT_EQ(cost.borrow_bps, 4.0);
  }
}

// NaN has its own case because each ordered comparison with it is false: a bare `borrow < 0` check
// would let it through.
TEST(ShotCostTest, BorrowIsNeverNegative) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double borrow : {-1.0, nan})
    EXPECT_EQ(confirm::shot_cost({}, MarketTag::fx, MarketSource::user, borrow).borrow_bps, 0.0);
}

TEST(ShotCostTest, CostsMapNamesTheRowTheFloorCameFrom) {
  confirm::CostFacts facts{Caller::contained, Stated{3.0}, MarketTag::us_equities};
  // 3.0 is above the 2.5 floor, so it is charged as stated; the borrow of -2 must show up as 0.0.
  EXPECT_EQ(json::write(confirm::shot_cost(facts, MarketTag::us_equities, MarketSource::user, -2).costs_map()),
            R"x({"commission_bps":3.0,"slippage_bps":0.0,"borrow_bps":0.0,"stated_per_side_bps":3.0,)x"
            R"x("floor_per_side_bps":2.5,"market":"us_equities","market_source":"user","source":"stated",)x"
            R"x("floor_table":"2026-11-24","floor_source":"$50 stock, half tick + IBKR Pro tiered + pass-throughs )x"
            R"x((assumed) + SEC Section 31; SEC fee advisory 2026-2 (2026-02-27), IBKR stock commissions (seen )x"
            R"x(2026-11-23)"})x");
  facts = {Caller::outside, Stated{3.0}, MarketTag::crypto};
  ShotCost cost = confirm::shot_cost(facts, MarketTag::unset, MarketSource::unset, 0);
  // JSON has no infinity, so a cost that is not finite must be written as null. It is set by hand
  // after the call to reach that path.
  cost.commission_bps = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write(cost.costs_map()),
            R"x({"commission_bps":null,"slippage_bps":0.0,"borrow_bps":0.0,"stated_per_side_bps":"unset",)x"
            R"x("floor_per_side_bps":12.5,"market":"other","market_source":"unverified","source":"floor",)x"
            R"x("floor_table":"2026-11-24","floor_source":"the highest row of this table (fail closed); seen )x"
            R"x(2026-11-23"})x");
}

TEST(ShotCostTest, EveryMarketHasItsFloor) {
  const std::pair<MarketTag, double> floors[] = {
      {MarketTag::unset, 12.5},     {MarketTag::us_equities, 2.5}, {MarketTag::crypto, 7.5},
      {MarketTag::fx, 1.0},         {MarketTag::futures, 1.5},     {MarketTag::nse_stocks, 12.5},
      {MarketTag::nse_futures, 3.0}, {MarketTag::other, 12.5}};
  for (auto [market, floor] : floors) EXPECT_EQ(shot_cost::floor_of(market).floor_bps, floor);
  // An unset market gets the row of `other` itself, so the market named beside the floor is a real
  // one.
  EXPECT_EQ(shot_cost::floor_of(MarketTag::unset).market, MarketTag::other);
}

TEST(ConfirmSizeTest, AShotScoresAtMostTwoMillionCells) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The limit is inclusive: 1000 x 2000 is exactly 2,000,000 and passes, 1000 x 2001 does not. The
  // last two rows overflow 64 bits: 2 x (max / 2 + 1) is 2^64, which wraps to 0, so a plain
  // product would accept it. Zero symbols make zero cells and pass, however many bars there are.
  const struct {
    std::uint64_t symbols, bars;
    bool refused;
  } cases[] = {{1000, 2000, false}, {1000, 2001, true}, {1, 2'000'000, false}, {0, max, false},
               {2, max / 2 + 1, true}, {max, max, true}};
  for (const auto& c : cases) EXPECT_EQ(confirm_size::too_large(c.symbols, c.bars), c.refused) << c.symbols << "x" << c.bars;
  EXPECT_EQ(json::write(confirm_size::too_large_to_score().to_json()),
            R"({"code":-32072,"message":"this file is too large for Confirm to score: its symbols times its bars is )"
            R"(over Confirm's limit","data":{"kind":"too_large_to_score","limit":2000000}})");
}

}  // namespace
}  // namespace qv
