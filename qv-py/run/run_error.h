// RunError: the one error of a strategy run, from the input checks to the
// worker's death. Each kind has its members, a wire word and a user-facing
// text; the engine's request layer turns it into an error answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-json/value.h"

namespace qv {

class RunError {
 public:
  // In declaration order: the request layer's translation table is indexed by it.
  enum class Kind {
    InvalidInput,
    OutsideProject,
    BadPath,
    SourceChanged,
    PythonUnavailable,
    MissingDependency,
    DataError,
    UserException,
    EntryNotFound,
    BadOutput,
    Timeout,
    Crashed,
    Cancelled,
    Internal,
    Io,
    EngineSandboxUnavailable,
    CodeNotSource,
    CodeOutside,
    CodingRefused,
    PythonChildRefused,
    ResourceLimit,
  };

  static RunError invalid_input(std::string message);
  static RunError outside_project(std::string path);
  static RunError bad_path(std::string path, std::string message);
  static RunError source_changed(std::string path, std::string expected_sha256, std::string sha256);
  static RunError python_unavailable(std::string message);
  static RunError missing_dependency(std::string module, std::string message);
  static RunError data_error(std::string exc_type, std::string message, std::string traceback);
  static RunError user_exception(std::string phase, std::string exc_type, std::string message, std::string traceback,
                                 std::string stdout_text, std::string stderr_text, bool sandbox_hint);
  static RunError entry_not_found(std::string entry, std::string file, std::vector<std::string> available);
  static RunError bad_output(std::string message, std::string stdout_text, std::string stderr_text);
  static RunError timeout(std::uint64_t timeout_ms, std::string stdout_text, std::string stderr_text);
  static RunError crashed(std::string description, std::optional<std::int32_t> exit_code,
                          std::optional<std::int32_t> signal, std::string stdout_text, std::string stderr_text);
  static RunError cancelled();
  static RunError internal(std::string message, std::string traceback = {}, std::string stderr_text = {});
  static RunError io_message(std::string message);
  // `what` (the step's own words), ": " and the system error's text.
  static RunError io(std::string_view what, int err);
  static RunError engine_sandbox_unavailable(std::string message);
  // A limit of the run that the strategy went over: "memory" or "disk"
  // (`value` in bytes), "threads" or "descriptors" (a count), or "disk_full"
  // (the run folder's file system full, `value` the bytes left there).
  static RunError resource_limit(std::string limit, std::uint64_t value, std::string stdout_text,
                                 std::string stderr_text);
  // The four refusals of the code gate, which carry a path alone.
  static RunError gate_refusal(Kind kind, std::string path);

  Kind kind() const { return kind_; }
  std::size_t index() const { return static_cast<std::size_t>(kind_); }
  std::string_view kind_word() const;
  // The user-facing text.
  std::string text() const;
  // The kind's members under their names, in their order (the `data` of the
  // error answer after `kind`).
  std::vector<std::pair<std::string_view, json::Value>> members() const;

  // Members, by name; a kind fills only its own.
  std::string message, path, expected_sha256, sha256, module, exc_type, traceback, phase, entry, file;
  std::string stdout_text, stderr_text, description, limit;
  std::vector<std::string> available;
  bool sandbox_hint = false;
  std::uint64_t timeout_ms = 0, value = 0;
  std::optional<std::int32_t> exit_code, signal;

 private:
  explicit RunError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace qv
