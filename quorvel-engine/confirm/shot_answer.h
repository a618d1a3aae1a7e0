// shot_answer: the answer of an idea's confirm shot, waiting (within a bound)
// for its result to become visible. confirm.result waits as asked,
// confirm.start not at all, confirm.run without limit. Each pass reads the
// shot afresh in a gated job; between passes it sleeps until the engine's
// shot state changes, the shot's reply time, a re-read (5 s when the run is
// not live here) or the 30 s progress tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::shot {

inline constexpr std::chrono::seconds kLongestWait{1900};

// The settled reply of a graded shot: its stored result with the journal's
// trial count, the idea's tries and the slice's visible symbols.
Result<> settled_result(const Journal& journal, const std::string& root, const std::string& idea_id,
                        trust::Caller caller);

// What the answer takes of the request's trust: the caller kind (for the
// stored result) and the flag byte beside it (bit 0: runtime_outside_project).
struct TrustPair {
  trust::Caller caller = trust::Caller::user;
  std::uint8_t flags = 0;
  static TrustPair of(const trust::Trust& trust) {
    return {trust.caller, static_cast<std::uint8_t>(trust.runtime_outside_project ? 1 : 0)};
  }
};

Result<> shot_answer(const core::Ctx& ctx, core::Engine& engine, const std::string& root, const std::string& idea_id,
                     std::optional<std::chrono::seconds> wait, const TrustPair& trust);

}  // namespace qv::shot
