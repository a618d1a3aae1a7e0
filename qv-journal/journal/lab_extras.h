// What a lab request hands the journal's validation of a run besides its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/journal/returns.h"

namespace qv::lab {

// A look-ahead check that failed on the run: its name ("future-change",
// "point-in-time", "determinism" or "sentinel") and the label it failed with.
struct FailedCheck {
  std::string check;
  std::string label;
  friend bool operator==(const FailedCheck&, const FailedCheck&) = default;
};

struct LabExtras {
  // The run's benchmark on its own dates; absent with a note saying why, or
  // absent with no note when no benchmark was attempted.
  std::optional<Returns> benchmark;
  std::optional<std::string> benchmark_note;
  // 0: the look-ahead checks passed; 1: not passed; 2 and above: they need
  // a sandbox this engine does not have.
  std::uint8_t sandbox_standing = 1;
  // The look-ahead checks this validation saw fail: the run is not robust.
  std::vector<FailedCheck> look_ahead_failed;
  // Why the look-ahead checks gave no answer, for the reply only.
  std::optional<std::string> look_ahead_not_run;
  // Other data the trial ledgers hold to be the run's own (bare 64-digit
  // fingerprints): their runs may join the trial matrix.
  std::vector<std::string> same_data;
  // The trials the user's trial ledgers count on the run's data and the data
  // tied to it, in every project.
  std::uint64_t data_trials = 0;
};

}  // namespace qv::lab
