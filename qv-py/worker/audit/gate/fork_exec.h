// The wrapper around `_posixsubprocess.fork_exec`, through which subprocess
// starts every child: a child that would run Python is refused.
#pragma once

namespace qv::code_gate {

// Replaces the module's `fork_exec` (and `subprocess._fork_exec` when that
// module is loaded) by the wrapper. False with a Python error set on failure.
bool wrap_fork_exec();

}  // namespace qv::code_gate
