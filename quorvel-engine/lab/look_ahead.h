// The look-ahead standing of a run graded "Robust", settled for its
// validation: from the check memo when an answer is settled there, else by
// running the full checks once, never waiting for checks that another
// request runs or for a busy check slot. A check that failed makes the run
// not robust; one that gave no answer leaves it not proven yet, with why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/journal/lab_extras.h"
#include "quorvel-engine/checks/verdict_row.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::lab {

// Runs the full checks of the run; cancelled through the request's token.
// Called only once the sandbox passed and with the flight and a slot held.
using CheckRunner = std::function<Result<std::vector<verdict_wire::Row>>()>;

struct LookAhead {
  // 0: the full checks passed; 1: not passed; 2: the checks need a sandbox
  // this engine lacks.
  std::uint8_t standing = 1;
  std::vector<FailedCheck> failed;     // the checks that failed
  std::optional<std::string> not_run;  // why they gave no answer, when none failed
};

// What settled rows say: the failed checks, else a pass or why there is no answer.
LookAhead look_ahead_of(const std::vector<verdict_wire::Row>& rows);

// A failed check run ends the request only when the request was cancelled.
Result<LookAhead> look_ahead_state(core::Engine& engine, const core::Ctx& ctx, const std::filesystem::path& root,
                                   const std::string& run_id, const CheckRunner& run_checks);

}  // namespace qv::lab
