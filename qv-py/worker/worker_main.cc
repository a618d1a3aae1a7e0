#include "qv-py/worker/worker_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "qv-py/worker/audit/gate/gate.h"
#include "qv-py/worker/audit/state.h"
#include "qv-sys/fd.h"
#include "qv-py/protocol/worker_answer.h"
#include "qv-py/protocol/worker_request.h"
#include "qv-py/sandbox/run_walls.h"
#include "qv-py/sandbox/worker_stage.h"
#include "qv-py/worker/audit_env.h"
#include "qv-py/worker/hooks.h"
#include "qv-py/worker/inherited_fds.h"
#include "qv-py/worker/interpreter.h"
#include "qv-py/worker/open_data.h"
#include "qv-py/worker/orphan_guard.h"
#include "qv-py/worker/request_line.h"
#include "qv-py/worker/result_file.h"

namespace qv::worker {

namespace {

constexpr int kDone = 0;
constexpr int kBadRequest = 64;
constexpr int kResultNotWritten = 66;
constexpr int kSandboxUnavailable = 67;

int refuse_sandbox(const std::optional<std::string>& reason) {
  if (reason && !reason->empty())
    std::fprintf(stderr, "qv-py worker: engine sandbox unavailable: %s\n", reason->c_str());
  else
    std::fprintf(stderr, "qv-py worker: engine sandbox unavailable\n");
  std::fflush(stderr);
  return kSandboxUnavailable;
}

// The interpreter runs once (a warm worker's was started by its zygote);
// every Python failure that leaves the bootstrap becomes an `internal` answer.
std::string run_python(const protocol::WorkerRequest& request, sys::Fd data, bool warm) {
  if (warm) {
    if (auto adopted = adopt_forked_state(); !adopted)
      return protocol::internal_answer(adopted.error().message, adopted.error().traceback);
  } else if (auto started = start_interpreter(request.python_executable); !started) {
    return protocol::internal_answer("RuntimeError: " + started.error(), started.error());
  }
  std::string text = protocol::encode_for_bootstrap(request);
  auto answer = run_bootstrap(text, request, data.release());
  // Let go of the interpreter lock: threads of the libraries (Arrow's I/O
  // pool) take it when they end, and the process must be able to exit.
  release_interpreter();
  if (!answer) return protocol::internal_answer(answer.error().message, answer.error().traceback);
  return std::move(*answer);
}

}  // namespace

void worker_main() { end_worker(serve_request(std::nullopt)); }

void end_worker(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

int serve_request(std::optional<WarmOrigin> warm) {
  auto line = read_request_line(0);
  if (!line) return kBadRequest;
  auto parsed = protocol::decode_request(*line);
  if (!parsed) {
    std::fprintf(stderr, "qv-py worker: bad request: %s\n", parsed.error().c_str());
    return kBadRequest;
  }
  const protocol::WorkerRequest& request = *parsed;
  if (warm && request.check_seed != warm->hash_seed) {
    std::fprintf(stderr, "qv-py worker: bad request: the warm worker's hash seed is not the one the request asks for\n");
    return kBadRequest;
  }
  const std::optional<int> given_data = warm && warm->data ? std::optional<int>(warm->data.get()) : std::nullopt;
  std::optional<std::string> run_folder;
  if (auto parent = std::filesystem::path(request.result_path).parent_path(); !parent.empty())
    run_folder = parent.string();

  // The recording hook goes in before any Python runs for the request (in a
  // cold worker, before the interpreter exists); without it no descriptor is
  // kept open. The environment's key is gone either way.
  auto from_env = take_audit_env();
  const std::optional<int> audit_fd = install_audit(request, run_folder, std::move(from_env));

  if (request.check_seed) {
    std::string seed = std::to_string(*request.check_seed);
    ::setenv("PYTHONHASHSEED", seed.c_str(), 1);
    for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"}) ::setenv(name, "1", 1);
  }

  std::optional<std::expected<sys::Fd, std::string>> data;
  if (auto closed = close_inherited_fds({audit_fd, given_data}); !closed)
    return refuse_sandbox(request.sandbox ? std::optional<std::string>(closed.error()) : std::nullopt);
  sys::Fd handed = warm ? std::move(warm->data) : sys::Fd();
  // Opened before the sandbox forbids it; its outcome waits until Python would start.
  if (request.sandbox && !request.sandbox->probe) data = open_data(request, std::move(handed));
  // While the worker still holds the capabilities the sandbox step drops.
  sandbox::put_up_walls(request.limits.value_or(protocol::RunLimits{}));
  if (auto ended = sandbox::worker_sandbox_step(request)) return *ended;

  // Before any Python runs for the request; both hooks let everything
  // through until the bootstrap arms the gate.
  if (!install_gate(request)) {
    std::fprintf(stderr, "qv-py worker: the code gate could not be installed\n");
    std::fflush(stderr);
  }

  start_orphan_guard();

  if (!data) data = open_data(request, std::move(handed));
  std::string result = *data ? run_python(request, std::move(**data), warm.has_value())
                             : protocol::data_error_answer(data->error());

  // A refusal decides the run whatever the bootstrap answered and whatever
  // user code did with the PermissionError it got.
  if (auto refused = code_gate::first_refusal()) {
    std::error_code ignored;
    std::filesystem::remove(request.out_path, ignored);
    std::filesystem::remove(request.out_path + ".tmp", ignored);
    result = refusal_result(*refused);
  }
  // User code has ended: the seal closes the signed lines before the result.
  audit::seal();

  if (auto written = write_result(request.result_path, result); !written) {
    std::fprintf(stderr, "qv-py worker: cannot write %s: %s\n", request.result_path.c_str(), written.error().c_str());
    return kResultNotWritten;
  }
  return kDone;
}

}  // namespace qv::worker
