// The strategy's table handed to the worker: an Arrow IPC file made in the
// run folder, which the fenced worker may read.
#pragma once

#include <arrow/api.h>

#include <expected>
#include <string>

#include "qv-py/run/run_error.h"

namespace qv::input {

// Creates `name` in the folder `dir` (it must not exist yet; no link is
// followed) and writes the table into it whole.
std::expected<void, RunError> write_table_file(int dir, const std::string& name, const arrow::Table& table);

}  // namespace qv::input
