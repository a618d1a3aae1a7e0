// What the sandbox refused a recorded run's strategy, kept in the journal as
// a line of its own after the run's line: the run, which of its runs saw it
// (the recorded run itself, its look-ahead check runs or a confirmation's
// reruns), the kinds of attempt the tripwire named and the attempts' texts
// as the audit gave them. Every later grade of a run of the same code reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/pyjson.h"

namespace qv::chain {

inline constexpr std::size_t kMaxTried = 16;
inline constexpr std::size_t kMaxTriedChars = 200;

struct Tripwire {
  std::string run_id;
  std::string seen;   // "run", "checks" or "confirm"
  // The tripwire's labels, e.g. "used the network", the first refusal's
  // first; one to kMaxTried of them.
  std::vector<std::string> refused;
  std::vector<std::string> tried;  // at most kMaxTried texts of at most kMaxTriedChars characters
  friend bool operator==(const Tripwire&, const Tripwire&) = default;
};

// Whether a text names one of the three kinds of run.
bool seen_word(std::string_view seen);

// The leading members of its line, written at ts; the line's format is 3, so
// that an older engine asks for an update rather than calling the journal
// edited.
pyjson::Object tripwire_members(const Tripwire& t, double ts);

// The record of a tripwire line's members (chain members included), or none
// when one is missing, unknown or out of shape.
std::optional<Tripwire> tripwire_of(const pyjson::PyJson& line);

}  // namespace qv::chain
