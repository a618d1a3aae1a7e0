// The reference series of a dataset: the price, return or log-return column,
// chosen by name, whose log returns recognise the data under another file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::data_identity {

enum class SeriesKind { price, return_, log_return };

std::string_view kind_name(SeriesKind kind);
std::optional<SeriesKind> series_kind_of(std::string_view name);

// One named float column of a dataset, borrowed from the caller.
struct Column {
  std::string name;
  std::span<const double> values;
};

struct ReferenceSeries {
  std::string column;  // as the dataset spells it
  std::span<const double> values;
  SeriesKind kind;

  // One value per input value; the first is NaN for prices, missing values NaN.
  std::vector<double> log_returns() const;
};

// Usable: at least 3 values, nine in ten valid for the kind, not all equal.
bool usable(std::span<const double> values, SeriesKind kind);

// The first candidate name (close, adjclose, ..., dailyreturn) whose first
// column by normalised name is usable; later columns of that name are not tried.
std::optional<ReferenceSeries> find_reference_series(std::span<const Column> columns);

}  // namespace qv::data_identity
