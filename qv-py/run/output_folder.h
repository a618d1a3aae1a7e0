// The run output folder inside the project: opened level by level without
// following links (made when missing), the files a run moves into it, and the
// sweep that keeps it small.
#pragma once

#include <expected>
#include <string>

#include "qv-sys/fd.h"
#include "qv-py/run/run_error.h"

namespace qv::parent {

std::expected<sys::Fd, RunError> open_cache(const std::string& root, const std::string& cache_dir);

// Opens a file of a folder for reading: no final link, non-blocking, a
// regular file with one link; a refusal is EINVAL with `why` set.
std::expected<sys::Fd, int> open_output(int dir, const std::string& name, std::string* why = nullptr);

// Copies `name` from the run folder into the output folder through "{name}.tmp".
std::expected<void, RunError> copy_weights(int run_dir, int out_dir, const std::string& name,
                                           const std::string& dest_path);

// The answer text: at most 16 MiB, UTF-8; the error is a text.
inline constexpr std::uint64_t kMaxResultBytes = 16'777'216;
std::expected<std::string, std::string> read_result(int run_dir, const std::string& name);

// Removes old "py-run-" answers and temporaries (older than an hour) and all
// but the 15 newest weights files other than `current`. Never fails.
void sweep_cache(int out_dir, const std::string& current);

}  // namespace qv::parent
