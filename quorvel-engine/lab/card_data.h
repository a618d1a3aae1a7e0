// The data a result card draws: the kept validation reply reduced to what
// the page shows, the backtest's figures when this engine ran the run, and
// a growth curve compounded from the run's stored returns, at most 401
// points however long the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-engine/core/card_stats.h"

namespace qv::card {

inline constexpr std::size_t kMaxRows = 100;
inline constexpr std::size_t kMaxCurvePoints = 400;  // and the last one

// What the backtest of this engine knew of the run.
struct Backtested {
  CardStats stats;
  json::Object params;  // the run's parameters without the lab's own
};

struct ReportView {
  json::Object verdict;  // label, fails, warns, checks
  json::Value text;
  json::Array checks;
  json::Array not_run;
  std::uint64_t trials_counted = 0;
};

// A copy of the first 100 elements of the array at the pointer, or none.
json::Array view(const json::Value& value, std::string_view pointer);

ReportView report_view(const json::Value& reply);

// The run's parameters without any whose name begins with "_lab" in any case.
json::Object card_params(const json::Value& params);

// `returns` is the journal.returns reply of the run, or none when its
// returns could not be read.
json::Value assemble(std::string_view run_id, const ReportView& report, const std::optional<Backtested>& backtested,
                     const std::optional<json::Value>& returns);

}  // namespace qv::card
