// The bridge between a strategy's target weights and the vectorized engine:
// the lab's fixed engine settings, the run, and what the journal, the trial
// ledger and the reply need of it. Every failure is `backtest::failed`.
// Synchronous; callers run it inside a gate job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-engine/price_panel.h"
#include "qv-engine/price_reads.h"
#include "qv-journal/journal/returns.h"
#include "qv-json/pyjson.h"
#include "qv-json/value.h"
#include "qv-py/run/weights/read_weights.h"
#include "quorvel-engine/backtest/backtest_params.h"

namespace qv::backtest {

inline constexpr std::uint64_t kWeightsCellLimit = 50'000'000;

struct Ran {
  Returns returns;
  std::vector<std::string> warnings;
  json::Object metrics;  // total_return ... ruined, in that order
  std::uint64_t dead_held = 0;
  bool survivors_only = false;
  std::string fill;  // "open" or "close"
  double cagr = 0, sharpe = 0, max_drawdown = 0;
  std::uint64_t n_closed_trades = 0;
  double periods_per_year = 0;
};

// The dataset's field panels (`Dataset::panels`).
using FieldPanels = DataResult<frame::Ordered<Panel>>;

// The prices every set of one request shares: lining up many symbols costs
// more than the run itself, so the price panel is built once, from the field
// panels handed over (weights of other columns take theirs from it), and so
// are its reads. Move-only: the reads point into the panel's columns.
struct RunPrices {
  EngineResult<PricePanel> panel;  // or why the fields, or the panel, did not line up
  bool survivors_only = false;
  std::optional<PriceReads> reads;  // of the panel, when there is one

  explicit RunPrices(EngineResult<PricePanel> prices);
  RunPrices(RunPrices&&) = default;
  RunPrices& operator=(RunPrices&&) = default;
};
RunPrices run_prices(FieldPanels fields);

Result<Ran> run_weights(const weights::Weights& weights, const Dataset& dataset, const Costs& costs);
Result<Ran> run_weights(const weights::Weights& weights, const Dataset& dataset, const RunPrices& prices,
                        const Costs& costs);
// Reads the weights file, removes it whatever the read gave, then scores it.
Result<Ran> run_one(const std::filesystem::path& weights_file, const Dataset& dataset, const RunPrices& prices,
                    const Costs& costs);

// Commission, slippage and borrow read back from a recorded run's params.
struct RecordedCosts {
  std::optional<double> commission_bps, slippage_bps, borrow_bps;
};
RecordedCosts costs_of(const pyjson::Object& params);

// Integers keep their decimal text, so any size survives.
pyjson::PyJson to_pyjson(const json::Value& value);

}  // namespace qv::backtest
