// A look-ahead check that failed on a recorded run, kept in the journal as a
// line of its own after the run's line: the run, the check's name and the
// label it failed with. Every later grade of a run of the same code on the
// same data reads it, in any process and whatever the per-user folder holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/pyjson.h"

namespace qv::chain {

inline constexpr std::size_t kMaxLabelChars = 400;

struct LookAheadFail {
  std::string run_id;
  std::string check;  // "future-change", "point-in-time", "determinism" or "sentinel"
  std::string label;  // at most kMaxLabelChars characters
  friend bool operator==(const LookAheadFail&, const LookAheadFail&) = default;
};

// Whether a text names one of the checks a record may hold.
bool look_ahead_check(std::string_view check);

// The leading members of its line, written at ts; format 3, so that an older
// engine asks for an update rather than calling the journal edited.
pyjson::Object look_ahead_members(const LookAheadFail& f, double ts);

// The record of a look-ahead line's members (chain members included), or
// none when one is missing, unknown or out of shape.
std::optional<LookAheadFail> look_ahead_of(const pyjson::PyJson& line);

}  // namespace qv::chain
