// The worker's answer in the run's result file: a success (`ok` true) or one
// of the twelve failure kinds, and the engine's reading of it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::protocol {

struct WorkerOk {
  std::uint64_t rows = 0;
  std::vector<std::string> columns;
  std::uint64_t input_rows = 0;
  double python_ms = 0;
};

enum class WorkerErrKind {
  missing_dependency,
  data_error,
  user_exception,
  entry_not_found,
  bad_output,
  internal,
  source_changed,
  code_not_source,
  code_outside,
  coding_refused,
  python_child_refused,
  resource_limit,  // the strategy reached a limit of its run (`limit`, `value`)
};

std::string_view kind_word(WorkerErrKind kind);

// One record for every kind; each kind fills only its own members.
struct WorkerErr {
  WorkerErrKind kind = WorkerErrKind::internal;
  std::string module;
  std::string exc_type;
  std::string message;
  std::string traceback;
  std::string phase;
  std::string entry;
  std::vector<std::string> available;
  std::string path;
  std::string expected_sha256;
  std::string sha256;
  std::string limit;  // "threads" or "descriptors"
  std::uint64_t value = 0;
};

using WorkerAnswer = std::variant<WorkerOk, WorkerErr>;

// Why an answer could not be read: `ok` true that is no WorkerOk ("result"),
// or anything else that is no WorkerErr ("error").
struct UnreadableAnswer {
  bool as_result = false;
  std::string description;
  // "unreadable worker result: {}" or "unreadable worker error: {}".
  std::string message() const;
};

std::expected<WorkerAnswer, UnreadableAnswer> decode_answer(std::string_view text);

// The answers the worker writes itself.
std::string data_error_answer(std::string_view message);
std::string internal_answer(std::string_view message, std::string_view traceback);
// A code-gate refusal: `kind`, `path`, for source_changed the two hashes, then `ok`.
std::string refusal_answer(const WorkerErr& refusal);

}  // namespace qv::protocol
