// Filling a fresh private run folder: the approved code copy at its relative
// paths, the run's data as data.arrow and the empty .quorvel/cache the
// worker's bytecode goes to. Every path is resolved inside the folder, so a
// name of the copy can never write outside it.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "qv-py/run/rundir/private_dir.h"
#include "quorvel-engine/checks/not_verified.h"
#include "quorvel-engine/checks/project_code.h"

namespace qv::checks::truncate {

// A refused name is "the code changed after it was approved"; an I/O failure
// is "the strategy failed in a check run" with its text. The folder is
// checked to be still itself afterwards.
std::expected<void, NotVerified> fill_run_folder(const rundir::RunDir& folder, const std::vector<CodeFile>& files,
                                                 std::string_view data);

}  // namespace qv::checks::truncate
