// What a run settles in the engine before a worker starts: its inputs, the
// strategy's exact source, the data file's fingerprint, the worker's clean
// environment and its request. All failures are RunErrors; nothing here
// makes a folder or starts a process.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "qv-py/fs/beneath_error.h"
#include "qv-py/run/run_error.h"
#include "qv-py/run/parent/run_spec.h"
#include "qv-py/protocol/worker_request.h"
#include "qv-py/run/runtime/python_runtime.h"

namespace qv::parent {

inline constexpr std::uint64_t kMaxSourceBytes = 5'242'880;

std::expected<void, RunError> check_inputs(const RunSpec& spec);
std::expected<std::string, RunError> read_source(const RunSpec& spec);
std::expected<std::string, RunError> data_fingerprint(const RunSpec& spec);

RunError path_error(const std::string& path, const beneath::OpenError& error);

// Whether `entry` is a Python-style name: "_" or a letter first, then "_",
// letters and numbers (Unicode's Alphabetic and numeric classes).
bool is_entry_name(std::string_view entry);

using Environment = std::vector<std::pair<std::string, std::string>>;

// From `engine_env` (NAME=VALUE entries) only TZ, HOME, USER, LANG, TMPDIR,
// LOGNAME, LANGUAGE and LC_*, then PATH.
Environment worker_env(char** engine_env);
// worker_env, then the Python variables of an unfenced run.
Environment unfenced_env(char** engine_env, const runtime::PythonRuntime& runtime, const std::string& pycache_prefix,
                         const std::string& run_dir);

protocol::WorkerRequest row_request(const RunSpec& spec, const runtime::PythonRuntime& runtime, std::string source,
                                    const std::string& code_root, std::string out_path, std::string result_path,
                                    std::string pycache_prefix);

}  // namespace qv::parent
