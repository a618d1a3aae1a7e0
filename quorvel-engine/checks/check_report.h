// What the determinism and future-change checks hand back, and how it turns
// into their two outcomes and the rows of a verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvel-engine/checks/outcome.h"
#include "quorvel-engine/run/tripwire_seen.h"
#include "quorvel-engine/checks/verdict_row.h"

namespace qv::checks {

// Whether the positions of one comparison changed: exact, then tolerant.
struct Changed {
  bool exact = false;
  bool tolerant = false;
  friend bool operator==(const Changed&, const Changed&) = default;
};

// One cut of the future-change check: its index into the distinct bar
// times, and its comparison or why there is none.
struct CutResult {
  std::uint64_t cut = 0;
  std::variant<Changed, NotVerified> result;
};

struct CheckReport {
  // The checks stopped: stands for both, but Differs (a rerun gave other
  // results than the recorded run) fails determinism and leaves the
  // future-change check "not deterministic".
  std::optional<NotVerified> determinism;
  std::optional<Outcome> lookahead;        // a settled future-change answer from the saved answers
  std::vector<CutResult> cuts;             // in the order they ran
  std::vector<std::uint32_t> seeds;        // hash seeds of the full runs
  std::uint64_t distinct = 0;              // distinct bar times; 0 when never prepared
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> tripwire;  // the first tripwire label of the runs
  std::optional<Refused> refused;       // what that run was refused
  std::uint32_t runs = 0;               // check runs started
  std::optional<bool> deterministic_exact;
  std::optional<bool> deterministic_tolerant;

  // The determinism outcome under the selected comparison.
  Outcome determinism_outcome(bool tolerant) const;
  // The future-change outcome under the selected comparison.
  Outcome lookahead_outcome(bool tolerant) const;
};

struct CheckRow {
  std::string_view name;
  Outcome outcome;
};

// "determinism", then "future-change".
std::vector<CheckRow> rows(const CheckReport& report, bool tolerant);

}  // namespace qv::checks

namespace qv::verdict_wire {

// The four rows of an answer: the two checks of the report, then the given
// point-in-time and tripwire rows.
std::vector<Row> assemble(const checks::CheckReport& report, bool tolerant, Row point_in_time, Row tripwire);

}  // namespace qv::verdict_wire
