/*
 * Builds the gate list in three passes, each adding what the earlier ones left out. Placed names
 * come first in table order, then report rows the table does not place, then required names that
 * still have no gate. Verdicts are copied from the rows and never recomputed; the thresholds only
 * travel beside them.
 */
#include "qv-validate/gates.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "qv-replies/check_rows.h"

namespace qv::report {
namespace {

using replies::check_name;
using replies::CheckId;

constexpr std::string_view kNotVerified = "Not verified \u00b7 ";

struct Thresholds {
  std::optional<double> pass_at;
  std::optional<double> fail_at;
  std::optional<bool> higher_is_better;
};

// An empty field means the row has no such threshold. For Deflated Sharpe, grade_used is tested
// before the variance source: a graded run with "assumed_noise" gets 0.795 as fail_at, while the
// same source without a grade gets no fail_at.
Thresholds thresholds(const Check& row, const Numbers& numbers) {
  const std::string_view name = row.name;
  if (name == check_name(CheckId::probabilistic_sharpe)) return {0.95, 0.8, true};
  if (name == check_name(CheckId::monte_carlo_luck)) return {0, -0.5, true};
  if (name == check_name(CheckId::deflated_sharpe)) {
    if (numbers.grade_used) return {0.95, 0.795, true};
    if (numbers.dsr_variance_source == "assumed_noise") return {0.95, std::nullopt, true};
    return {0.95, 0.8, true};
  }
  if (name == check_name(CheckId::overfitting_pbo)) return {0.2, 0.5, false};
  if (name == check_name(CheckId::beats_benchmark)) return {0.04, 0.2, false};
  if (name == check_name(CheckId::data_snooping_white)) return {0.05, 0.2, false};
  // A row without a finite value has nothing to compare, so it falls through to empty thresholds.
  if (name == check_name(CheckId::parameter_stability) && row.value && std::isfinite(*row.value))
    return {0.7, 0.4, true};
  return {};
}

bool required(const GateContext& context, std::string_view name) {
  return std::find(context.required.begin(), context.required.end(), name) != context.required.end();
}

// counts_as_failed depends on the name being required, not on the verdict, so a passing row can
// carry it. A NaN or infinite value leaves gate.value empty.
Gate from_row(const Check& row, const Numbers& numbers, const GateContext& context) {
  const Thresholds t = thresholds(row, numbers);
  Gate gate{row.name, true, row.verdict, row.reason, std::nullopt, t.pass_at, t.fail_at, t.higher_is_better,
            required(context, row.name), std::nullopt};
  if (row.value && std::isfinite(*row.value)) gate.value = row.value;
  if (row.name == check_name(CheckId::deflated_sharpe) && numbers.grade_used && numbers.floor_trials) {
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

// The first row wins when a placed name occurs twice.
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

// The two special reasons depend on the context counts: n_trials = 1 gives the trial sentence,
// n_trials = 2 the general one.
std::string absent_reason(std::string_view name, const GateContext& context) {
  if (name == check_name(CheckId::overfitting_pbo) && context.n_param_sets <= 1) {
    return "needs 2 or more parameter sets with stored returns on the same dates";
  }
  if (name == check_name(CheckId::deflated_sharpe) && context.n_trials < 2) return "needs more than 1 trial";
  return "the check is not switched on in this version";
}

}  // namespace

std::vector<Gate> gates_with(const ValidationReport& report, const GateContext& context,
                             std::span<const outcome::NotRun> not_run) {
  std::vector<Gate> gates;
  // A report row beats a not-run entry, which beats the general reason. A name that is not placed
  // as always is left out here when it has neither.
  for (const replies::CheckRow* placed : replies::kPlacedRows) {
    const std::string_view name = placed->name;
    if (const Check* row = first_row(report, name)) {
      gates.push_back(from_row(*row, report.numbers, context));
    } else if (const outcome::NotRun* entry = not_run_of(not_run, name)) {
      gates.push_back(not_run_gate(name, std::string(kNotVerified) + entry->reason, context));
    } else if (placed->placed == replies::Placed::always) {
      gates.push_back(not_run_gate(name, std::string(kNotVerified) + absent_reason(name, context), context));
    }
  }
  for (const auto& row : report.checks) {
    const replies::CheckRow* known = replies::check_row(row.name);
    // Placed names are skipped, repeats included, since the first pass dealt with them. Repeated
    // rows of an unplaced name each get a gate.
    if (known == nullptr || known->placed == replies::Placed::no) {
      gates.push_back(from_row(row, report.numbers, context));
    }
  }
  for (const auto& name : context.required) {
    // Searching the growing list also keeps a name listed twice in required from getting two
    // gates.
    const bool placed = std::any_of(gates.begin(), gates.end(), [&](const Gate& g) { return g.name == name; });
    if (placed) continue;
    Gate gate = not_run_gate(name, std::string(kNotVerified) + "needed for Robust and not met", context);
    gate.counts_as_failed = true;
    gates.push_back(std::move(gate));
  }
  return gates;
}

}  // namespace qv::report
