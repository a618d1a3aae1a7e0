// The lab's gates: one per check, its verdict and value beside the two
// thresholds it was judged by, in a fixed order of ten placed checks, with
// a "Not verified · ..." reason for every placed check that did not run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv-validate/outcome.h"
#include "qv-validate/report.h"

namespace qv::report {

// The trial floor of the user's account that set the luck bar.
struct Account {
  std::uint64_t n;
  bool operator==(const Account&) const = default;
};

struct Gate {
  std::string name;
  bool ran = false;
  std::optional<Verdict> verdict;
  std::string reason;
  std::optional<double> value;
  std::optional<double> pass_at;
  std::optional<double> fail_at;
  std::optional<bool> higher_is_better;
  bool counts_as_failed = false;
  std::optional<Account> hint;
};

struct GateContext {
  std::vector<std::string> required;  // names the caller needs for "Robust"
  std::uint64_t n_trials = 0;
  std::uint64_t n_param_sets = 0;
};

std::vector<Gate> gates_with(const ValidationReport& report, const GateContext& context,
                             std::span<const outcome::NotRun> not_run);

}  // namespace qv::report
