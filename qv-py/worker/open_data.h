// The data file of a run, opened for the bootstrap before any user code runs.
#pragma once

#include <expected>
#include <string>

#include "qv-sys/fd.h"
#include "qv-py/protocol/worker_request.h"

namespace qv::worker {

// `data_path` opened beneath `root`; with `data_sha256` the whole file must
// hash to it (lowercase hex, compared exactly) and the descriptor is moved
// back to offset 0.
std::expected<sys::Fd, std::string> open_data(const protocol::WorkerRequest& request);

}  // namespace qv::worker
