// Who is to blame for a hit: the walk over the interpreter's frames from the
// event outward, and the fixed table of library functions whose known use of
// an event does not count against the user code that called them.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "qv-py/worker/audit/arg.h"
#include "qv-py/worker/audit/policy.h"
#include "qv-py/protocol/audit/report.h"
#include "qv-py/worker/audit/state.h"

namespace qv::excuse {

// True to record the hit, false to drop it.
bool blame(audit::Class cls, std::string_view event, const audit::Args& args, const audit::Policy& policy,
           const audit::State& state);

bool excused(std::uint32_t mask, std::string_view event, audit::Class cls, const audit::Args& args,
             const std::vector<std::string>& runtime);

// Stores the code of `_frozen_importlib._find_and_load` once, the frame that
// marks the import machinery's boundary, and starts the hook watching. A
// failed look-up is dropped.
void store_import_boundary();

// The excuse bits of a runtime frame by its file and function name.
std::uint32_t excuse_bits(std::string_view filename, std::string_view function);

}  // namespace qv::excuse
