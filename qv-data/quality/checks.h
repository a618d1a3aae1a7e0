// The checks of one symbol, shared by the files that implement them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qv-data/quality/quality.h"
#include "qv-data/time/timestamp.h"

namespace qv::quality::detail {

struct SymbolData {
  const std::string& symbol;
  const frame::Frame& raw;
  // Rows of the cleaned frame: the last row of each time, in time order.
  std::vector<std::size_t> clean;

  std::string stamp(std::int64_t instant) const { return time::fmt_timestamp(instant, raw.index.tz); }
};

inline constexpr std::size_t kExamples = 3;

// non_monotonic, duplicate_timestamps, missing_values, non_positive_price, ohlc_inconsistent.
void check_raw_rows(const SymbolData& data, std::vector<Finding>& out);
// split_like_jump, outlier_return, stale_prices.
void check_close_series(const SymbolData& data, const Limits& limits, std::vector<Finding>& out);
// missing_bars, calendar_gap.
void check_bar_steps(const SymbolData& data, const Limits& limits, std::vector<Finding>& out);

// A positive span of nanoseconds as pandas writes a Timedelta: "1 days 02:00:01.500000".
std::string fmt_duration(unsigned __int128 ns);

}  // namespace qv::quality::detail
