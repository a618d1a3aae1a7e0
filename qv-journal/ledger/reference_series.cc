/*
 * Finds the column that can stand for a dataset and turns it into log returns. Column names are
 * normalised and tried against a fixed list, whose order decides between several matches, and a
 * match counts only if usable accepts its values for that kind. The resulting ReferenceSeries
 * borrows the column's values, so they must outlive it, and log_returns maps prices and returns
 * onto one scale.
 */
#include "qv-journal/ledger/reference_series.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qv::data_identity {

namespace {

// Order is priority: a "close" column wins over "price" wherever the two stand in the dataset.
// Entries must be spelled in normalised form, or they can match no column.
constexpr std::pair<std::string_view, SeriesKind> kCandidates[] = {
    {"close", SeriesKind::price},          {"adjclose", SeriesKind::price},
    {"adjustedclose", SeriesKind::price},  {"closeprice", SeriesKind::price},
    {"price", SeriesKind::price},          {"last", SeriesKind::price},
    {"lastprice", SeriesKind::price},      {"settle", SeriesKind::price},
    {"logreturn", SeriesKind::log_return}, {"logreturns", SeriesKind::log_return},
    {"logret", SeriesKind::log_return},    {"return", SeriesKind::return_},
    {"returns", SeriesKind::return_},      {"ret", SeriesKind::return_},
    {"pctchange", SeriesKind::return_},    {"dailyreturn", SeriesKind::return_},
};

// ASCII letters and digits only, lowercased: "Adj Close" is "adjclose".
std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The bounds keep the later logarithm finite: a price of 0 or a return of exactly -1 would give
// minus infinity.
bool valid_for(double v, SeriesKind kind) {
  if (!std::isfinite(v)) return false;
  switch (kind) {
    case SeriesKind::price: return v > 0;
    case SeriesKind::return_: return v > -1;
    case SeriesKind::log_return: return true;
  }
  return false;
}

}  // namespace

std::string_view kind_name(SeriesKind kind) {
  switch (kind) {
    case SeriesKind::price: return "price";
    case SeriesKind::return_: return "return";
    case SeriesKind::log_return: return "log_return";
  }
  return "price";
}

std::optional<SeriesKind> series_kind_of(std::string_view name) {
  for (SeriesKind k : {SeriesKind::price, SeriesKind::return_, SeriesKind::log_return})
    if (kind_name(k) == name) return k;
  return std::nullopt;
}

bool usable(std::span<const double> values, SeriesKind kind) {
  if (values.size() < 3) return false;
  std::size_t kept = 0;
  bool varied = false;
  double first = 0;
  for (double v : values) {
    if (!valid_for(v, kind)) continue;
    // Comparing with the first valid value is enough, since if any two valid values differ, at
    // least one differs from the first.
    if (kept == 0) first = v;
    else if (v != first) varied = true;
    ++kept;
  }
  // With 10 values 9 valid ones pass and 8 do not; with 3 values the bound is 2.7, so all 3 must
  // be valid.
  if (0.9 * static_cast<double>(values.size()) > static_cast<double>(kept)) return false;
  return kept > 0 && varied;
}

std::optional<ReferenceSeries> find_reference_series(std::span<const Column> columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& c : columns) names.push_back(normalised(c.name));
  for (const auto& [candidate, kind] : kCandidates) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (names[i] != candidate) continue;
      if (usable(columns[i].values, kind)) return ReferenceSeries{columns[i].name, columns[i].values, kind};
      // An unusable column ends the search for this name only; the next candidate is still tried.
      break;
    }
  }
  return std::nullopt;
}

std::vector<double> ReferenceSeries::log_returns() const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out(values.size(), nan);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    switch (kind) {
      case SeriesKind::price:
        // A price return needs two valid neighbours, so one bad price blanks two results: 100,
        // NaN, 101, 102 gives only the last one.
        if (i > 0 && std::isfinite(values[i - 1]) && values[i - 1] > 0 && std::isfinite(v) && v > 0)
          out[i] = std::log(v / values[i - 1]);
        break;
      case SeriesKind::return_:
        if (std::isfinite(v) && v > -1) out[i] = std::log1p(v);
        break;
      case SeriesKind::log_return:
        if (std::isfinite(v)) out[i] = v;
        break;
    }
  }
  return out;
}

}  // namespace qv::data_identity
