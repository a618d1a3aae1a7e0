// rpc::serve — the engine's request loop over line-delimited JSON-RPC 2.0.
//
// Reads one request a line from `in_fd` (8 MiB cap), answers malformed lines
// itself, handles `$/cancel`, and starts one tracked task per request on the
// engine's blocking pool; every answer goes through one writer thread to
// `out_fd`. At end of input it cancels what still runs, gives it 10 seconds,
// gives the writer 5 more, and returns.
//
// A request whose method answers at once (no wait, no file) is dispatched in
// place: handing it to a pool thread would cost more than the method itself.
// It cannot be cancelled meanwhile, since the loop reads no line while it
// runs. What the loop answers itself is queued in one batch per read buffer,
// so a pipelined client costs the writer one wake-up per batch.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::rpc {

struct ServeOptions {
  std::chrono::milliseconds work_grace{10'000};
  std::chrono::milliseconds writer_grace{5'000};
  // What runs a request; the method table's dispatch unless a test says.
  std::function<Result<>(core::Engine&, const core::Ctx&, std::string_view, json::Value,
                         const std::optional<json::Object>&)>
      dispatch;
  // Records an exception that escaped a request task; gives the answer's
  // message. The panic hook's record unless a test says.
  std::function<std::string(std::exception_ptr)> task_failed;
  // Which methods the loop dispatches in place: those the method table marks,
  // unless a test says (with a test dispatch: none).
  std::function<bool(std::string_view method)> at_once;
};

void serve(int in_fd, int out_fd, std::shared_ptr<core::Engine> engine, ServeOptions options = {});

}  // namespace qv::rpc
