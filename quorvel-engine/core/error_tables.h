// The translation tables from the typed errors of the journal store and of a
// strategy run to error answers, indexed by the variant's position in its
// type. The error types themselves live with their stores; their translation
// functions (`gate::journal_error`, `core::run_error`) read these rows and
// `from_row` builds the answer: message = the error's display text, data =
// {"kind", then the variant's members in the order of `members`}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel-engine/core/rpc_error.h"

namespace qv::error_tables {

struct Row {
  std::int64_t code;
  std::string_view kind;
};

// By JournalError variant: invalid input, no such run, file input or output,
// columnar file, validation, lock busy, unsafe file, too large.
inline constexpr std::array<Row, 8> kJournal{{
    {code::invalid_params, "invalid"},
    {code::invalid_params, "not_found"},
    {code::journal, "io_error"},
    {code::journal, "io_error"},
    {code::journal, "validate_error"},
    {code::busy, "busy"},
    {code::journal, "unsafe"},
    {code::journal, "too_large"},
}};

struct RunRow {
  std::int64_t code;
  std::string_view kind;
  // The variant's members as they follow `kind` in `data`.
  std::array<std::string_view, 7> members;
};

// By RunError variant, in its declaration order.
inline constexpr std::array<RunRow, 21> kRun{{
    {code::invalid_params, "invalid_input", {"message"}},
    {code::invalid_params, "outside_project", {"path"}},
    {code::invalid_params, "bad_path", {"path", "message"}},
    {code::source_changed, "source_changed", {"path", "expected_sha256", "sha256"}},
    {code::python_unavailable, "python_unavailable", {"message"}},
    {code::strategy_failed, "missing_dependency", {"module", "message"}},
    {code::strategy_failed, "data_error", {"exc_type", "message", "traceback"}},
    {code::strategy_failed, "user_exception",
     {"phase", "exc_type", "message", "traceback", "stdout", "stderr", "sandbox_hint"}},
    {code::strategy_failed, "entry_not_found", {"entry", "file", "available"}},
    {code::strategy_failed, "bad_output", {"message", "stdout", "stderr"}},
    {code::python_timeout, "timeout", {"timeout_ms", "stdout", "stderr"}},
    {code::worker_died, "crashed", {"description", "exit_code", "signal", "stdout", "stderr"}},
    {code::cancelled, "cancelled", {}},
    {code::internal, "internal", {"message", "traceback", "stderr"}},
    {code::project_io, "io", {"message"}},
    {code::python_unavailable, "engine_sandbox_unavailable", {"message"}},
    {code::strategy_failed, "code_not_source", {"path"}},
    {code::strategy_failed, "code_outside", {"path"}},
    {code::strategy_failed, "coding_refused", {"path"}},
    {code::strategy_failed, "python_child_refused", {"path"}},
    {code::strategy_failed, "resource_limit", {"limit", "value", "stdout", "stderr"}},
}};

// The answer of one row: `values` are the variant's member values in the
// row's member order.
RpcError from_row(std::int64_t code, std::string_view kind, std::string message,
                  std::initializer_list<std::pair<std::string_view, json::Value>> members = {});

}  // namespace qv::error_tables
