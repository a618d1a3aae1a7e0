#include "quorvel-engine/lab/card_text.h"

#include <fmt/format.h>

#include <cmath>

#include "qv-replies/check_rows.h"

namespace qv::card {

namespace {

using replies::check_name;
using replies::CheckId;

std::string percent(double v) { return fmt::format("{:.0f}%", std::nearbyint(100 * v) + 0.0); }

std::optional<double> finite_value(const json::Object& check) {
  const json::Value* value = check.find("value");
  if (value == nullptr || !value->is_number()) return std::nullopt;
  double v = value->to_double();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string text_of(const json::Object& check, std::string_view key) {
  const json::Value* v = check.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

std::string whole(double x) {
  std::string digits = fmt::format("{:.0f}", std::nearbyint(std::fabs(x)));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return x < -0.5 ? "-" + out : out;
}

std::optional<std::string> plain(const json::Object& check, std::uint64_t trials_counted,
                                 std::optional<std::uint64_t> n_returns) {
  const std::string name = text_of(check, "name");
  const std::optional<double> value = finite_value(check);
  if (!value) {
    if (name == check_name(CheckId::track_record_length) && text_of(check, "verdict") == "fail")
      return "No length is enough: the average return is not above zero";
    return std::nullopt;
  }
  const double v = *value;
  if (name == check_name(CheckId::probabilistic_sharpe))
    return percent(v) + " chance the true average return is above zero";
  if (name == check_name(CheckId::track_record_length))
    return n_returns ? "Has " + whole(static_cast<double>(*n_returns)) + " bars of data; needs " + whole(v)
                     : "Needs " + whole(v) + " bars of data";
  if (name == check_name(CheckId::monte_carlo_luck))
    return fmt::format("Lowest likely Sharpe in resampled histories: {:.2f}", v);
  if (name == check_name(CheckId::deflated_sharpe))
    return trials_counted >= 2
               ? fmt::format("{} chance the best result beats luck, after {} tries", percent(v), trials_counted)
               : percent(v) + " chance the best result beats luck";
  if (name == check_name(CheckId::overfitting_pbo))
    return "The best setting fell below the middle on unseen data in " + percent(v) + " of splits";
  if (name == check_name(CheckId::beats_benchmark)) {
    // From one half on, the p-value shows no edge over the benchmark at all.
    if (v >= 0.5) return "Did not beat the benchmark";
    return "Luck alone gives an edge this big over the benchmark " + percent(v) + " of the time";
  }
  if (name == check_name(CheckId::data_snooping_white))
    return "Luck alone gives a best trial this good " + percent(v) + " of the time";
  if (name == check_name(CheckId::parameter_stability)) return percent(v) + " of nearby settings do almost as well";
  if (name == check_name(CheckId::walk_forward)) {
    // The ratio is negative only when the test windows lost: a negative
    // share of a positive training Sharpe reads as no figure at all.
    if (v < 0) return std::string("Its Sharpe on unseen data was negative, though positive in training");
    return "Kept " + percent(v) + " of its training Sharpe on unseen data";
  }
  if (name == check_name(CheckId::purged_cv)) return percent(v) + " of unseen-data paths clearly made money";
  if (name == check_name(CheckId::cohort_windows))
    return whole(v) + " settings ran on other dates or data and were left out";
  if (name == check_name(CheckId::sandbox_tripwire))
    return "The sandbox refused what the strategy tried, in " + whole(v) + (v == 1 ? " run" : " runs");
  return std::nullopt;
}

}  // namespace qv::card
