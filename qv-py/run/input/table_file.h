// The strategy's table handed to the worker: an Arrow IPC file made in the
// run folder, which the fenced worker may read.
#pragma once

#include <arrow/api.h>

#include <expected>
#include <memory>
#include <string>

#include "qv-py/run/run_error.h"

namespace qv::input {

// The table as the bytes of an Arrow IPC file.
std::expected<std::shared_ptr<arrow::Buffer>, RunError> table_file_bytes(const arrow::Table& table);

// Creates `name` in the folder `dir` (it must not exist yet; no link is
// followed) and writes the bytes into it whole.
std::expected<void, RunError> write_table_file(int dir, const std::string& name, const arrow::Buffer& bytes);

}  // namespace qv::input
