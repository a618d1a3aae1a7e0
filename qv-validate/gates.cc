#include "qv-validate/gates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace qv::report {
namespace {

constexpr std::array<std::string_view, 10> kPlaced = {
    "Probabilistic Sharpe",  "Track record length", "Monte Carlo luck check", "Deflated Sharpe",
    "Overfitting (PBO)",     "Beats benchmark",     "Data-snooping (White)",  "Parameter stability",
    "Walk-forward",          "Purged CV (CPCV)"};
constexpr std::size_t kAlwaysPlaced = 8;
constexpr std::string_view kNotVerified = "Not verified \u00b7 ";

struct Thresholds {
  std::optional<double> pass_at;
  std::optional<double> fail_at;
  std::optional<bool> higher_is_better;
};

Thresholds thresholds(const Check& row, const Numbers& numbers) {
  const std::string_view name = row.name;
  if (name == "Probabilistic Sharpe") return {0.95, 0.8, true};
  if (name == "Monte Carlo luck check") return {0, -0.5, true};
  if (name == "Deflated Sharpe") {
    if (numbers.grade_used) return {0.95, 0.795, true};
    if (numbers.dsr_variance_source == "assumed_noise") return {0.95, std::nullopt, true};
    return {0.95, 0.8, true};
  }
  if (name == "Overfitting (PBO)") return {0.2, 0.5, false};
  if (name == "Beats benchmark") return {0.04, 0.2, false};
  if (name == "Data-snooping (White)") return {0.05, 0.2, false};
  if (name == "Parameter stability" && row.value && std::isfinite(*row.value)) return {0.7, 0.4, true};
  return {};
}

bool required(const GateContext& context, std::string_view name) {
  return std::find(context.required.begin(), context.required.end(), name) != context.required.end();
}

Gate from_row(const Check& row, const Numbers& numbers, const GateContext& context) {
  const Thresholds t = thresholds(row, numbers);
  Gate gate{row.name, true, row.verdict, row.reason, std::nullopt, t.pass_at, t.fail_at, t.higher_is_better,
            required(context, row.name), std::nullopt};
  if (row.value && std::isfinite(*row.value)) gate.value = row.value;
  if (row.name == "Deflated Sharpe" && numbers.grade_used && numbers.floor_trials) {
    gate.hint = Account{*numbers.floor_trials};
  }
  return gate;
}

Gate not_run_gate(std::string_view name, std::string reason, const GateContext& context) {
  Gate gate;
  gate.name = name;
  gate.reason = std::move(reason);
  gate.counts_as_failed = required(context, name);
  return gate;
}

const Check* first_row(const ValidationReport& report, std::string_view name) {
  for (const auto& row : report.checks) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const outcome::NotRun* not_run_of(std::span<const outcome::NotRun> not_run, std::string_view name) {
  for (const auto& entry : not_run) {
    if (entry.check == name) return &entry;
  }
  return nullptr;
}

std::string absent_reason(std::string_view name, const GateContext& context) {
  if (name == "Overfitting (PBO)" && context.n_param_sets <= 1) {
    return "needs 2 or more parameter sets with stored returns on the same dates";
  }
  if (name == "Deflated Sharpe" && context.n_trials < 2) return "needs more than 1 trial";
  return "the check is not switched on in this version";
}

}  // namespace

std::vector<Gate> gates_with(const ValidationReport& report, const GateContext& context,
                             std::span<const outcome::NotRun> not_run) {
  std::vector<Gate> gates;
  for (std::size_t i = 0; i < kPlaced.size(); ++i) {
    const std::string_view name = kPlaced[i];
    if (const Check* row = first_row(report, name)) {
      gates.push_back(from_row(*row, report.numbers, context));
    } else if (const outcome::NotRun* entry = not_run_of(not_run, name)) {
      gates.push_back(not_run_gate(name, std::string(kNotVerified) + entry->reason, context));
    } else if (i < kAlwaysPlaced) {
      gates.push_back(not_run_gate(name, std::string(kNotVerified) + absent_reason(name, context), context));
    }
  }
  for (const auto& row : report.checks) {
    if (std::find(kPlaced.begin(), kPlaced.end(), row.name) == kPlaced.end()) {
      gates.push_back(from_row(row, report.numbers, context));
    }
  }
  for (const auto& name : context.required) {
    const bool placed = std::any_of(gates.begin(), gates.end(), [&](const Gate& g) { return g.name == name; });
    if (placed) continue;
    Gate gate = not_run_gate(name, std::string(kNotVerified) + "needed for Robust and not met", context);
    gate.counts_as_failed = true;
    gates.push_back(std::move(gate));
  }
  return gates;
}

}  // namespace qv::report
