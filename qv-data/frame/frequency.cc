#include <algorithm>
#include <cfenv>
#include <cmath>

#include <fmt/format.h>

#include "qv-data/frame/frame.h"
#include "qv-data/frame/mostly_sorted.h"

namespace qv {

namespace frame {

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  const std::size_t n = values.size();
  const auto less = [](double a, double b) { return a < b; };
  // Selection finds the middle without sorting. A full stable sort stays
  // where its order would show in the result: with NaNs, which compare with
  // nothing, and with both zeros, whose middle sign depends on which came first.
  const bool nan = std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
  const bool negative_zero = std::any_of(values.begin(), values.end(), [](double v) { return v == 0 && std::signbit(v); });
  if (!nan && !negative_zero) {
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), mid, values.end(), less);
    if (n % 2 == 1) return *mid;
    return (*std::max_element(values.begin(), mid, less) + *mid) * 0.5;
  }
  std::stable_sort(values.begin(), values.end(), less);
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

double median_step(const std::vector<std::int64_t>& times) {
  if (times.size() < 2) return NAN;
  std::vector<double> steps;
  steps.reserve(times.size() - 1);
  // The difference of two int64 values fits in a wider integer before rounding.
  for (std::size_t i = 1; i < times.size(); ++i)
    steps.push_back(static_cast<double>(static_cast<__int128>(times[i]) - times[i - 1]));
  return median(std::move(steps));
}

std::string infer_frequency(std::vector<std::int64_t> times) {
  sort_mostly_sorted(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.size() < 2) return "unknown";
  double s = median_step(times) / 1'000'000'000;
  if (s >= 2'160'000) return "1mo";
  if (s >= 432'000) return "1w";
  if (s >= 72'000) return "1d";
  if (s >= 3'600 && std::fmod(s, 3'600) == 0) return fmt::format("{}h", static_cast<std::int64_t>(std::floor(s / 3'600)));
  // Halves round to even, as Python's round does.
  if (s < 60) return fmt::format("{}s", static_cast<std::int64_t>(std::nearbyint(s)));
  return fmt::format("{}min", static_cast<std::int64_t>(std::nearbyint(s / 60)));
}

}  // namespace frame

namespace {

std::string first_five(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 5) out += ", ...";
  return out;
}

}  // namespace

std::string Dataset::frequency() const {
  std::vector<std::int64_t> all;
  for (const auto& [symbol, f] : frames) all.insert(all.end(), f.index.values.begin(), f.index.values.end());
  return frame::infer_frequency(std::move(all));
}

std::optional<std::string> Dataset::weights_gap(const std::vector<std::string>& symbols,
                                                const std::vector<std::string>& weight_columns) const {
  if (symbols.size() == 1 && weight_columns.size() == 1) return std::nullopt;
  std::vector<std::string> missing;
  for (const auto& w : weight_columns)
    if (std::find(symbols.begin(), symbols.end(), w) == symbols.end()) missing.push_back(w);
  if (missing.empty()) return std::nullopt;
  auto text = fmt::format(
      "the strategy returned weights for {} columns, but {} loaded as layout {} with {} symbol(s) ({}). {} weight "
      "column(s) have no prices ({}).",
      weight_columns.size(), meta.source, meta.layout, symbols.size(), first_five(symbols), missing.size(),
      first_five(missing));
  if (meta.layout == "single") {
    std::string fields;
    const std::string* example = nullptr;
    for (const auto& [field, column] : meta.roles) {
      if (field == "time") continue;
      fields += (fields.empty() ? "" : ", ") + fmt::format("{} as {}", column, field);
      if (!example) example = &column;
    }
    if (example)
      text += fmt::format(" Headers read as fields: {}. If those are tickers, rename them (for example {} to {}.US).",
                          fields, *example, *example);
  }
  return text;
}

}  // namespace qv
