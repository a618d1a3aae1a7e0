// rpc::serve — the engine's request loop over line-delimited JSON-RPC 2.0.
//
// Reads one request a line from `in_fd` (8 MiB cap), answers malformed lines
// itself, handles `$/cancel`, and starts one tracked task per request on the
// engine's blocking pool; every answer goes through one writer thread to
// `out_fd`. At end of input it cancels what still runs, gives it 10 seconds,
// gives the writer 5 more, and returns.
#pragma once

#include <chrono>
#include <memory>

#include "quorvel-engine/engine.h"

namespace qv::rpc {

struct ServeTimes {
  std::chrono::milliseconds work_grace{10'000};
  std::chrono::milliseconds writer_grace{5'000};
};

void serve(int in_fd, int out_fd, std::shared_ptr<methods::Engine> engine, ServeTimes times = {});

}  // namespace qv::rpc
