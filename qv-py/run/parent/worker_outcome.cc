/*
 * Turns the end of a worker into the RunError that its run reports. A worker that answered with a
 * failure goes through map_worker_err; one that ended without an answer is judged by its raw wait
 * status or by how it was held. out_of_disk and sandbox_refusal return nullopt when their case
 * does not apply, while crashed accepts whatever status is left, so the narrow checks belong
 * before it. Nothing is kept between calls: captured output comes in as strings and is moved into
 * the error.
 */
#include "qv-py/run/parent/worker_outcome.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "qv-py/run/folder_use.h"

namespace qv::parent {

namespace {

// Names are compared whole, so a subclass counts only if it is listed itself. Errno 30 is EROFS on
// Linux, a write to a read-only file system; Python has no exception class of its own for it, so
// it shows only in the message of a plain OSError.
bool gets_hint(const protocol::WorkerErr& e) {
  static constexpr std::string_view kinds[] = {"URLError", "gaierror", "ConnectionError", "PermissionError",
                                               "FileNotFoundError"};
  if (std::find(std::begin(kinds), std::end(kinds), e.exc_type) != std::end(kinds)) return true;
  return e.exc_type == "OSError" && e.message.starts_with("[Errno 30]");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the argument's characters and must not outlive them. Text of spaces alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

RunError map_worker_err(const protocol::WorkerErr& e, std::string_view file, std::string out, std::string err,
                        bool fenced) {
  using K = protocol::WorkerErrKind;
  switch (e.kind) {
    case K::missing_dependency: return RunError::missing_dependency(e.module, e.message);
    case K::data_error: return RunError::data_error(e.exc_type, e.message, e.traceback);
    case K::user_exception: {
      // One flag decides both the longer message and the error's sandbox_hint, so the two cannot
      // disagree.
      bool hint = fenced && gets_hint(e);
      std::string message = hint ? e.message + "\n" + kSandboxHint : e.message;
      return RunError::user_exception(e.phase, e.exc_type, std::move(message), e.traceback, std::move(out),
                                      std::move(err), hint);
    }
    case K::entry_not_found: return RunError::entry_not_found(e.entry, std::string(file), e.available);
    case K::bad_output: return RunError::bad_output(e.message, std::move(out), std::move(err));
    case K::internal: return RunError::internal(e.message, e.traceback, std::move(err));
    case K::source_changed: return RunError::source_changed(e.path, e.expected_sha256, e.sha256);
    case K::code_not_source: return RunError::gate_refusal(RunError::Kind::CodeNotSource, e.path);
    case K::code_outside: return RunError::gate_refusal(RunError::Kind::CodeOutside, e.path);
    case K::coding_refused: return RunError::gate_refusal(RunError::Kind::CodingRefused, e.path);
    case K::python_child_refused: return RunError::gate_refusal(RunError::Kind::PythonChildRefused, e.path);
    case K::resource_limit:
      // Only these names pass, because limit_text words any name it does not know as the
      // descriptor limit. "memory" is not among them, so a worker that names it gets the internal
      // error below, which carries stderr but not stdout.
      if (e.limit == "threads" || e.limit == "descriptors" || e.limit == "disk" || e.limit == "disk_full")
        return RunError::resource_limit(e.limit, e.value, std::move(out), std::move(err));
      return RunError::internal("the worker named an unknown limit: " + e.limit, "", std::move(err));
  }
  // Every case above returns, so this is reached only for a kind outside the list.
  return RunError::internal("unknown worker error");
}

std::string signal_name(int signal) {
  // Real-time signals lie above 31 and get no name. sigabbrev_np leaves out the prefix: 9 gives
  // "KILL", returned as "SIGKILL", and a null from it becomes "unknown".
  if (signal < 1 || signal > 31) return "unknown";
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "unknown";
}

// Fills the signal for a killed worker, the exit code for one that exited, and neither when there
// is no usable status. A raw status of 9 reads "killed by signal 9 (SIGKILL)"; a raw status of 256
// is exit code 1.
RunError crashed(std::optional<int> status, std::string out, std::string err) {
  if (status && WIFSIGNALED(*status)) {
    int n = WTERMSIG(*status);
    return RunError::crashed("killed by signal " + std::to_string(n) + " (" + signal_name(n) + ")", std::nullopt,
                             n, std::move(out), std::move(err));
  }
  if (status && WIFEXITED(*status)) {
    int code = WEXITSTATUS(*status);
    std::string d;
    switch (code) {
      case 64: d = "worker rejected its request (exit 64)"; break;
      case 65: d = "worker saw its stdin close (exit 65)"; break;
      case 66: d = "worker could not write its result (exit 66)"; break;
      // Code 0 ends up here too, since leaving without a result is a failure even with a
      // successful exit.
      default: d = "process exited with code " + std::to_string(code) + " before returning a result (os._exit?)";
    }
    return RunError::crashed(std::move(d), code, std::nullopt, std::move(out), std::move(err));
  }
  return RunError::crashed("process ended without an exit status", std::nullopt, std::nullopt, std::move(out),
                           std::move(err));
}

RunError held_worker(Held how, std::string out, std::string err) {
  std::string d = how == Held::traced
                      ? "a tracer (a debugger) held the worker, so it did no work and Quorvel stopped it"
                      : "the worker was stopped by a signal (SIGSTOP or SIGTSTP), so it did no work and Quorvel "
                        "stopped it; a strategy must not stop its own process";
  return RunError::crashed(std::move(d), std::nullopt, std::nullopt, std::move(out), std::move(err));
}

// The output strings are moved from only when an error is returned; after nullopt they are still
// whole for the next check. Where SIGXFSZ is 25, bubblewrap reports it as exit code 153; without
// bubblewrap that code is an ordinary exit and does not count.
std::optional<RunError> out_of_disk(std::optional<int> status, std::optional<std::uint64_t> cap, bool bubblewrap,
                                    const std::filesystem::path& run_folder, std::string& out, std::string& err) {
  // bubblewrap ends with 128 and the signal that ended its child.
  const bool at_wall = status && (WIFSIGNALED(*status) ? WTERMSIG(*status) == SIGXFSZ
                                                       : bubblewrap && WEXITSTATUS(*status) == 128 + SIGXFSZ);
  // The value reported is the cap itself, not what was written.
  if (cap && at_wall) return RunError::resource_limit("disk", *cap, std::move(out), std::move(err));
  // Asked whatever the status says, since a full disk can end a worker in more ways than one
  // signal.
  if (auto left = space_left_if_full(run_folder))
    return RunError::resource_limit("disk_full", *left, std::move(out), std::move(err));
  return std::nullopt;
}

// Has to be tried before crashed, which would describe exit code 67 as a process that ended early.
// The worker's stderr, trimmed, becomes the reason in the message.
std::optional<RunError> sandbox_refusal(std::optional<int> status, std::string_view err) {
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 67) return std::nullopt;
  return RunError::engine_sandbox_unavailable("the engine sandbox could not be set up, so the run was refused: " +
                                              std::string(trim(err)));
}

}  // namespace qv::parent
