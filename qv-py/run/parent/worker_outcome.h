// How a worker's end becomes the engine's view of the run: a failure answer
// mapped to its RunError, a death described, a sandbox refusal recognised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv-py/protocol/worker_answer.h"
#include "qv-py/run/run_error.h"
#include "qv-py/run/worker_process.h"

namespace qv::parent {

inline constexpr const char* kSandboxHint =
    "Strategies run in a sandbox. They cannot use the network, write to the project or start processes. They read "
    "only .py files and the run\u2019s data file.";

// `file` is the strategy file as displayed; `fenced` adds the sandbox hint to
// the exceptions a sandbox refusal causes.
RunError map_worker_err(const protocol::WorkerErr& err, std::string_view file, std::string stdout_text,
                        std::string stderr_text, bool fenced);

// A raw wait status (or none) as the `crashed` error.
RunError crashed(std::optional<int> wait_status, std::string stdout_text, std::string stderr_text);

// A worker that did no work, stopped or held by a tracer, as the `crashed`
// error that says so.
RunError held_worker(Held how, std::string stdout_text, std::string stderr_text);

// A worker that ended without a result for want of disk: killed at its
// file-size wall (`cap`; under `bubblewrap` its exit tells the signal), or on
// a full file system under its run folder.
std::optional<RunError> out_of_disk(std::optional<int> wait_status, std::optional<std::uint64_t> cap, bool bubblewrap,
                                    const std::filesystem::path& run_folder, std::string& stdout_text,
                                    std::string& stderr_text);

// Status 67 of a normal exit: the sandbox was not set up.
std::optional<RunError> sandbox_refusal(std::optional<int> wait_status, std::string_view stderr_text);

// The signal's name for 1 to 31 ("SIGKILL"), else "unknown".
std::string signal_name(int signal);

}  // namespace qv::parent
