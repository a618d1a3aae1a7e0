// One symbol's data on a time index, datasets of frames with the facts of
// their load, and panels that line one field up across symbols.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv-data/frame/index.h"

namespace qv {

namespace frame {

// Ordered maps of this layer keep insertion order, as the loaders add them.
template <class V>
using Ordered = std::vector<std::pair<std::string, V>>;

struct Frame {
  Index index;
  Ordered<std::vector<double>> columns;

  const std::vector<double>* column(std::string_view name) const;
  // The last row of each time, ordered by time.
  std::vector<std::size_t> clean_rows() const;
  Frame clean() const;
  Frame clone() const { return *this; }
};

}  // namespace frame

struct Panel {
  frame::Index index;
  std::vector<std::string> symbols;
  std::vector<std::vector<double>> values;
};

struct Meta {
  std::string source;
  std::string layout;
  frame::Ordered<std::string> roles;
  std::vector<std::string> warnings;
  std::optional<std::string> tz;
};

struct Dataset {
  frame::Ordered<frame::Frame> frames;
  Meta meta;

  std::vector<std::string> symbols() const;
  DataResult<Panel> panel(std::string_view field) const;
  DataResult<frame::Ordered<Panel>> panels() const;
  // The bar frequency label of all bar times of all symbols.
  std::string frequency() const;
  // Why weight columns do not fit the priced symbols; none when they do.
  std::optional<std::string> weights_gap(const std::vector<std::string>& symbols,
                                         const std::vector<std::string>& weight_columns) const;
  Dataset clone() const { return *this; }
};

namespace frame {

struct AlignItem {
  std::string symbol;
  Index index;
  std::vector<double> values;
};

DataResult<Panel> align_union(std::vector<AlignItem> items);
// The zone of indexes lined up together: none when all are naive, the one
// zone when all agree, UTC when zones differ; naive beside aware is refused.
DataResult<std::optional<Tz>> common_zone(const std::vector<std::optional<Tz>>& zones);

// Every row as (time, position), ordered by time and then position.
std::vector<std::pair<std::int64_t, std::size_t>> rows_by_time(const std::vector<std::int64_t>& times);

// NaN for no values.
double median(std::vector<double> values);
// The median of the steps between consecutive times as given; NaN for fewer than two.
double median_step(const std::vector<std::int64_t>& times);
// "1mo", "1w", "1d", "{n}h", "{n}min", "{n}s", or "unknown" for fewer than two distinct times.
std::string infer_frequency(std::vector<std::int64_t> times);

}  // namespace frame
}  // namespace qv
