#include "quorvel-engine/lab/card_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "quorvel-engine/lab/card_text.h"

namespace qv::card {

namespace {

constexpr std::string_view kLongFoot =
    "Every number and the curve come from Quorvel's records of this run (the curve compounds its stored returns).";
constexpr std::string_view kShortFoot = "Every number comes from Quorvel's records of this run.";
constexpr std::string_view kNoCurve = "Quorvel could not read this run's returns, so the card has no growth curve.";

const json::Value* at_pointer(const json::Value& value, std::string_view pointer) {
  const json::Value* at = &value;
  while (!pointer.empty() && at != nullptr) {
    pointer.remove_prefix(1);  // the "/"
    std::size_t end = std::min(pointer.find('/'), pointer.size());
    at = at->is_object() ? at->find(pointer.substr(0, end)) : nullptr;
    pointer.remove_prefix(end);
  }
  return at;
}

json::Value text_or_null(const json::Value* v) { return v != nullptr && v->is_string() ? *v : json::Value(); }

std::uint64_t count_or_zero(const json::Value* v) {
  if (v == nullptr || !v->is_integer()) return 0;
  if (v->kind() == json::Value::Kind::uint64) return v->as_uint64();
  return v->as_int64() < 0 ? 0 : static_cast<std::uint64_t>(v->as_int64());
}

json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(); }
json::Value rounded(double x) { return number_or_null(std::round(x * 10'000) / 10'000); }

json::Value curve_of(const json::Value& returns) {
  const json::Value* values = returns.find("values");
  if (values == nullptr || !values->is_array() || values->as_array().size() < 2) return nullptr;
  const json::Array& r = values->as_array();
  if (!std::all_of(r.begin(), r.end(), [](const json::Value& v) { return v.is_number(); })) return nullptr;

  const std::size_t n = r.size();
  std::vector<double> growth(n);
  double g = 1;
  for (std::size_t i = 0; i < n; ++i) growth[i] = g *= 1 + r[i].to_double();
  const auto [low, high] = std::minmax_element(growth.begin(), growth.end());

  const std::size_t step = std::max<std::size_t>(1, (n + kMaxCurvePoints - 1) / kMaxCurvePoints);
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < n; i += step) picked.push_back(i);
  if (picked.back() != n - 1) picked.push_back(n - 1);

  const json::Value* dates = returns.find("dates");
  const json::Array* date_list = dates != nullptr && dates->is_array() ? &dates->as_array() : nullptr;
  json::Array sampled, sampled_dates;
  for (std::size_t i : picked) {
    sampled.push_back(rounded(growth[i]));
    sampled_dates.push_back(date_list != nullptr && i < date_list->size() ? (*date_list)[i] : json::Value());
  }
  return json::Object{{"low", rounded(*low)},
                      {"high", rounded(*high)},
                      {"end", rounded(growth.back())},
                      {"values", std::move(sampled)},
                      {"dates", std::move(sampled_dates)}};
}

std::optional<std::uint64_t> returns_count(const std::optional<json::Value>& returns) {
  if (!returns) return std::nullopt;
  const json::Value* values = returns->find("values");
  if (values == nullptr || !values->is_array()) return std::nullopt;
  return values->as_array().size();
}

}  // namespace

json::Array view(const json::Value& value, std::string_view pointer) {
  const json::Value* at = at_pointer(value, pointer);
  if (at == nullptr || !at->is_array()) return {};
  const json::Array& all = at->as_array();
  return json::Array(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxRows)));
}

ReportView report_view(const json::Value& reply) {
  ReportView out;
  const json::Value* verdict = reply.find("verdict");
  const json::Value* label = verdict != nullptr ? verdict->find("label") : nullptr;
  std::string shown = "Not validated";
  if (label != nullptr && label->is_string())
    for (std::string_view known : {"Robust", "Not robust", "Not proven yet"})
      if (label->as_string() == known) shown = known;
  out.verdict = json::Object{{"label", shown},
                             {"fails", count_or_zero(verdict != nullptr ? verdict->find("fails") : nullptr)},
                             {"warns", count_or_zero(verdict != nullptr ? verdict->find("warns") : nullptr)},
                             {"checks", count_or_zero(verdict != nullptr ? verdict->find("checks") : nullptr)}};
  out.text = text_or_null(reply.find("text"));
  for (const json::Value& check : view(reply, "/report/checks")) {
    const json::Value* v = check.find("verdict");
    std::string word = "other";
    if (v != nullptr && v->is_string() && (v->as_string() == "pass" || v->as_string() == "fail" || v->as_string() == "warn"))
      word = v->as_string();
    const json::Value* value = check.find("value");
    out.checks.push_back(json::Object{{"name", text_or_null(check.find("name"))},
                                      {"verdict", word},
                                      {"value", value != nullptr && value->is_number() ? *value : json::Value()},
                                      {"reason", text_or_null(check.find("reason"))}});
  }
  for (const json::Value& item : view(reply, "/not_run"))
    out.not_run.push_back(
        json::Object{{"name", text_or_null(item.find("name"))}, {"reason", text_or_null(item.find("reason"))}});
  out.trials_counted = count_or_zero(reply.find("trials_counted"));
  return out;
}

json::Object card_params(const json::Value& params) {
  json::Object out;
  if (!params.is_object()) return out;
  for (const auto& [name, value] : params.as_object()) {
    std::string lower = name.substr(0, 4);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "_lab") out.push_back(name, value);
  }
  return out;
}

json::Value assemble(std::string_view run_id, const ReportView& report, const std::optional<Backtested>& backtested,
                     const std::optional<json::Value>& returns) {
  json::Value equity = returns ? curve_of(*returns) : json::Value();
  const std::optional<std::uint64_t> n_returns = returns_count(returns);
  json::Array checks;
  for (const json::Value& check : report.checks) {
    json::Object row = check.as_object();
    auto sentence = plain(row, report.trials_counted, n_returns);
    row.push_back("plain", sentence ? json::Value(*sentence) : json::Value());
    checks.push_back(std::move(row));
  }
  json::Value stats, params;
  if (backtested) {
    const CardStats& s = backtested->stats;
    stats = json::Object{{"cagr", number_or_null(s.cagr)},
                         {"sharpe", number_or_null(s.sharpe)},
                         {"max_drawdown", number_or_null(s.max_drawdown)},
                         {"n_closed_trades", s.n_closed_trades}};
    params = backtested->params;
  }
  const bool curve = !equity.is_null();
  return json::Object{{"run_id", run_id},
                      {"verdict", report.verdict},
                      {"text", report.text},
                      {"checks", std::move(checks)},
                      {"not_run", report.not_run},
                      {"trials_counted", report.trials_counted},
                      {"stats", std::move(stats)},
                      {"params", std::move(params)},
                      {"foot", curve ? kLongFoot : kShortFoot},
                      {"equity", std::move(equity)},
                      {"no_curve", returns ? json::Value() : json::Value(kNoCurve)}};
}

}  // namespace qv::card
