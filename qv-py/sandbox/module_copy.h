// Before a sandboxed run: the project's Python files copied into the run's own
// module folder (the sandbox lets the run read that copy, never the project),
// a refusal of project folders too wide to expose, and the reading of a
// worker that could not confine itself.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::sandbox {

struct CopyError {
  enum class Kind { InvalidInput, Io };  // run error kinds "invalid_input" and "io"
  Kind kind;
  std::string message;
};

// Regular ".py" files with one link, at most 5000 of them and 64 MiB in all,
// folders followed 24 levels deep; hidden folders, node_modules and
// __pycache__ skipped. `destination` is an open folder.
std::expected<void, CopyError> copy_modules(const std::string& project, int destination);

// `bytes` as the module at `rel` (a checked relative name) of the module folder
// `destination`, over its copy if there is one, with the folders on the way.
// Unsynced, as the copies are: the folder lives no longer than its run.
std::expected<void, CopyError> write_beneath(int destination, const std::string& rel, std::string_view bytes);

// The deepest existing ancestor resolved through all links, with the rest
// appended as written. Never fails.
std::string resolved_deep(const std::string& path);

// Refuses "/", the home folder and any folder that holds it. The overload
// without a home reads it from the password database.
std::expected<void, CopyError> check_root(const std::string& project, const std::optional<std::string>& home);
std::expected<void, CopyError> check_root(const std::string& project);

// The message of the engine-sandbox-unavailable run error, when the worker
// exited normally with status 67; `wait_status` as waitpid gives it.
std::optional<std::string> refusal(int wait_status, const std::string& stderr_text);

}  // namespace qv::sandbox
