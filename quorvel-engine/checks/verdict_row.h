// One row of a look-ahead verdict, and the rows of the cases that need no
// check report: an early stop, the sandbox tripwire of the runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/protocol/audit/report.h"
#include "quorvel-engine/checks/outcome.h"

namespace qv::verdict_wire {

enum class RowStatus : std::uint8_t { pass, fail, not_verified };

// "pass", "fail" or "not_verified".
std::string_view status_word(RowStatus status);

struct Row {
  std::string_view name;  // "sentinel", "determinism", "future-change", "point-in-time" or "tripwire"
  RowStatus status = RowStatus::pass;
  std::optional<std::string> label;  // absent on a passing row
  // In memory only: a not-verified answer that may change when the checks
  // run again. Every other row is settled.
  bool retry = false;

  // The row of one check's outcome.
  static Row of(std::string_view name, const checks::Outcome& outcome);
  // The tripwire row of one run's audit report.
  static Row from_audit(const AuditReport& audit);
  // The tripwire row of a label (none is a pass).
  static Row from_tripwire(std::optional<std::string> label);

  friend bool operator==(const Row&, const Row&) = default;
};

// Why the checks of a run did not run at all.
enum class Early { BrokenJournal, NoReplay, ChangedCode, ChangedData, SentinelBlocks, Unprepared };

// Four not-verified rows with one label; SentinelBlocks puts a failing
// "sentinel" row first.
std::vector<Row> early_rows(Early early);

}  // namespace qv::verdict_wire
