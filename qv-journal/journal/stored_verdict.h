// A graded verdict as a journal verdict line stores it, and the view users
// see: its label, text and note, and whether it still counts as validated
// and robust given the trials counted now and the account's tries since.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/pyjson.h"

namespace qv {

namespace graded {

enum class Grade { Robust, NotProvenYet, NotRobust };

struct Graded {
  Grade grade = Grade::NotRobust;
  std::optional<double> bar;  // the luck bar the run was judged against
  friend bool operator==(const Graded&, const Graded&) = default;
};

// "robust", "not_proven_yet" or "not_robust".
std::string_view grade_word(Grade grade);

// The "grade" and "bar" members of a verdict line (nullptr when absent):
// none when both are absent; a bar must be a finite, non-negative Float and
// needs a grade. A refusal carries why, for the caller's log only.
std::expected<std::optional<Graded>, std::string> parse_graded(const pyjson::PyJson* grade, const pyjson::PyJson* bar);

// Adds name to the failed list once; a name that is none of the report's
// checks also raises the extra count.
void mark_failed(std::span<const std::string> report_checks, std::vector<std::string>& failed, std::uint64_t& extra,
                 std::string_view name);

}  // namespace graded

namespace chain {

// Whether a check may fail to run without counting as a failure: the look-ahead
// checks of the sandbox and of the whole search ("c1-sandbox", "c1-search")
// and the check rows that say so.
bool may_not_run(std::string_view check);

struct RunVerdict {
  std::string run_id;
  bool validated = false;
  bool robust = false;
  std::string label;  // "Robust", "Not proven yet", "Not robust" or "Not validated"
  std::uint64_t fails = 0;  // rows whose verdict is fail
  std::uint64_t checks = 0;
  std::vector<std::string> failed;
  std::uint64_t warns = 0;  // rows whose verdict is warn: warnings, never failures
  std::vector<std::string> warned;
  std::string text;
  std::uint64_t times_validated = 0;
  std::optional<std::string> note;
  friend bool operator==(const RunVerdict&, const RunVerdict&) = default;
};

struct StoredVerdict {
  std::optional<graded::Graded> graded;
  std::string run_id;
  std::vector<std::string> failed;
  std::vector<std::string> warned;
  std::vector<std::string> unmet;
  std::uint64_t checks = 0;
  std::uint64_t trials = 0;  // counted when the run was validated
  bool covered = false;      // the report deflated for all counted trials

  RunVerdict view(std::uint64_t times_validated, std::uint64_t trials_now, std::uint64_t account_tries) const;
  friend bool operator==(const StoredVerdict&, const StoredVerdict&) = default;
};

// The leading members of a graded verdict line for v, written at ts; the
// view's copies (robust, label, fails, checks) are of v alone.
pyjson::Object verdict_members(const StoredVerdict& v, double ts);

// A run's verdicts as the scan gathers them: the latest and how many lines.
struct VerdictLog {
  StoredVerdict latest;
  std::uint64_t lines = 0;

  // Counts the verdict; it displaces the kept one unless that one failed
  // checks or was covered and this one neither.
  void push(StoredVerdict v);
  friend bool operator==(const VerdictLog&, const VerdictLog&) = default;
};

}  // namespace chain
}  // namespace qv
