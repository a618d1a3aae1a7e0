/*
 * Runs the engine as a child process, started by the first call that needs it, and carries
 * requests to it. call() gets a connection from conn(), which reuses the running engine or has
 * spawn() start one, and then waits in request(). Three detached threads serve each process: one
 * writes queued lines to its input, one relays its stderr, one reads its output and wakes waiting
 * requests. They share the queue, the waiters and the stopped flag through shared pointers, so
 * they may outlive the Live that started them. live_mu_ is held through a whole start, so two
 * calls cannot start two engines.
 */
#include "quorvel-mcp/gateway/engine_child.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "quorvel-mcp/gateway/child_process.h"

namespace qv::mcp::child {
namespace {

// The run caps' three settings pass too: a user with large data raises them
// where the agent's client starts the tool server, the only place they can.
constexpr std::array<std::string_view, 22> kKeptNames = {
    "PATH",
    "HOME",
    "USER",
    "LOGNAME",
    "LANG",
    "LC_ALL",
    "LC_CTYPE",
    "QUORVEL_HOME",
    "XDG_RUNTIME_DIR",
    "DBUS_SESSION_BUS_ADDRESS",
    "windir",
    "SystemRoot",
    "SYSTEMROOT",
    "COMSPEC",
    "PATHEXT",
    "APPDATA",
    "LOCALAPPDATA",
    "USERPROFILE",
    "ProgramData",
    "QUORVEL_RUN_MEMORY_MIB",
    "QUORVEL_RUN_THREADS",
    "QUORVEL_RUN_DISK_MIB",
};

// Counted per process, since stderr_loop keeps its own tally: a restarted engine may pass another
// 262144 bytes.
constexpr std::size_t kStderrPassed = 262144;

// Owns the engine's input: when the loop ends, by a closed queue or a failed write, stdin_w goes
// with the thread and the engine sees the end of its input.
void write_loop(sys::Fd stdin_w, std::shared_ptr<LineQueue> lines) {
  while (auto line = lines->pop()) {
    line->push_back('\n');
    if (!sys::os().write_all(stdin_w.get(), *line)) break;
  }
  // Later requests fail at once instead of waiting on lines nobody writes.
  lines->close();
}

// The engine's diagnostics pass through to ours, up to a cap; the rest is
// read and dropped so that the engine never blocks on a full pipe.
void stderr_loop(sys::Fd stderr_r) {
  char buf[8192];
  std::size_t passed = 0;
  while (true) {
    const ssize_t n = ::read(stderr_r.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // With 262000 bytes passed and 8192 read, take is 144; from then on it is 0 and the loop only
    // drains. passed never exceeds the cap, so the unsigned subtraction cannot wrap.
    const std::size_t take = std::min(static_cast<std::size_t>(n), kStderrPassed - passed);
    if (take > 0) {
      (void)sys::os().write_all(STDERR_FILENO, std::string_view(buf, take));
      passed += take;
    }
  }
}

// Names the protocol for the refusal message: 1 gives "1", while a missing field, a negative
// number, null or 2.5 gives "none".
std::string protocol_text(const json::Value& reply) {
  const auto* protocol = reply.find("protocol");
  if (protocol && protocol->kind() == json::Value::Kind::int64 && protocol->as_int64() >= 0) {
    return std::to_string(protocol->as_int64());
  }
  if (protocol && protocol->kind() == json::Value::Kind::uint64) return std::to_string(protocol->as_uint64());
  return "none";
}

// Only a minimum is checked, so newer protocols pass: with kMinProtocol 2, 3 is accepted and 1
// refused. A missing field or a value of a non-integer kind is refused too.
bool protocol_accepted(const json::Value& reply) {
  const auto* protocol = reply.find("protocol");
  return protocol && ((protocol->kind() == json::Value::Kind::int64 && protocol->as_int64() >= kMinProtocol) ||
                      protocol->kind() == json::Value::Kind::uint64);
}

}  // namespace

// One engine process and what belongs to it. The destructor's body runs before the members are
// destroyed, so the queue is closed before the process handle goes.
struct Engine::Live {
  ChildProcess process;
  Conn conn;
  // Set by read_loop when the engine's output ends; conn() reads it to tell whether a new engine
  // is needed.
  std::shared_ptr<std::atomic<bool>> stopped;
  // Ends the writer, which closes the engine's input.
  ~Live() { conn.lines->close(); }
};

// Splits at the first '=', so a value may hold more of them: "HOME=/a=b" gives HOME and "/a=b".
// Entries without '=' are skipped, empty values are kept, and a null environment gives an empty
// list.
std::vector<std::pair<std::string, std::string>> kept_env(char** environment) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (char** e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    for (std::string_view k : kKeptNames) {
      if (k == name) kept.emplace_back(name, entry.substr(eq + 1));
    }
  }
  return kept;
}

Engine::Engine(std::filesystem::path path) : path_(std::move(path)) {}

// Defined here because unique_ptr<Live> needs the complete type to destroy it, and the header only
// declares Live.
Engine::~Engine() = default;

// Takes root_mu_ rather than live_mu_, which conn() holds while an engine starts; setting the root
// need not wait for that.
void Engine::set_root(std::filesystem::path root) {
  std::lock_guard lock(root_mu_);
  project_root_ = std::move(root);
}

// Starts the process and its threads but leaves live_ alone: conn() installs the result only once
// the version check has passed.
std::expected<std::unique_ptr<Engine::Live>, EngineError> Engine::spawn() {
  const std::filesystem::path folder = path_.parent_path();
  auto plan = sys::SpawnPlan::command(path_.string(), {}, kept_env(environ));
  plan.cwd = folder.string();
  plan.default_signals = true;
  auto started = ChildProcess::start(std::move(plan));
  if (!started) {
    return std::unexpected(EngineError::local(
        "engine_unavailable", fmt::format("cannot start the Quorvel engine: {}", sys::os_error_text(started.error()))));
  }
  auto& [process, pipes] = *started;
  if (!pipes.stdin_w || !pipes.stdout_r || !pipes.stderr_r) {
    // The process is killed as its handle goes with `started`.
    return std::unexpected(
        EngineError::local("engine_unavailable", "cannot start the Quorvel engine: the engine's pipes are missing"));
  }
  std::unique_ptr<Live> live(new Live{std::move(process),
                                      Conn{std::make_shared<LineQueue>(), std::make_shared<Waiters>()},
                                      std::make_shared<std::atomic<bool>>(false)});
  std::thread(write_loop, std::move(pipes.stdin_w), live->conn.lines).detach();
  std::thread(stderr_loop, std::move(pipes.stderr_r)).detach();
  // Captures the waiters and the flag rather than the Live, so that the reader can still fail
  // waiting requests after the Live is gone.
  std::thread([out = std::move(pipes.stdout_r), waiters = live->conn.waiters, stopped = live->stopped] {
    read_loop(out.get(), *waiters, *stopped);
  }).detach();
  return live;
}

std::expected<Conn, EngineError> Engine::conn() {
  std::lock_guard lock(live_mu_);
  if (live_ && !live_->stopped->load()) return live_->conn;
  // fetch_add gives the old count: restarts that see 0 to 4 go ahead, the one that sees 5 is
  // refused. A first start has no live_, so the test stops short and nothing is counted.
  if (live_ && restarts_.fetch_add(1) >= kRestartLimit) {
    return std::unexpected(EngineError::local(
        "engine_unavailable",
        fmt::format("The Quorvel engine stopped {} times; restart the MCP server (your agent's MCP settings).",
                    kRestartLimit)));
  }
  auto fresh = spawn();
  if (!fresh) return std::unexpected(std::move(fresh.error()));
  // Ids start at 1 and keep rising over restarts. No cancel token is passed, so cancelling a call
  // does not cut the handshake short. On failure `fresh` goes out of scope and the new engine with
  // it.
  auto version = request((*fresh)->conn, "engine.version", json::Value(), next_id_.fetch_add(1) + 1, nullptr, nullptr);
  if (!version) {
    return std::unexpected(EngineError::local(
        "engine_unavailable", fmt::format("the Quorvel engine did not answer engine.version: {}", version.error().message)));
  }
  if (!protocol_accepted(*version)) {
    return std::unexpected(EngineError::local(
        "engine_unavailable",
        fmt::format("quorvel-engine speaks protocol {}, this quorvel-mcp needs {}: the engine and the quorvel-mcp come "
                    "from different builds. Rebuild both from one commit",
                    protocol_text(*version), kMinProtocol)));
  }
  live_ = std::move(*fresh);
  std::optional<std::filesystem::path> root;
  {
    std::lock_guard root_lock(root_mu_);
    root = project_root_;
  }
  // Sent while live_mu_ is still held, so no other call can get this connection ahead of
  // project.open. Its result is dropped: a project that fails to open does not fail the caller's
  // request here.
  if (root) {
    (void)request(live_->conn, "project.open", json::Object{{"path", root->string()}}, next_id_.fetch_add(1) + 1,
                  nullptr, nullptr);
  }
  return live_->conn;
}

Outcome Engine::call(std::string_view method, json::Value params, const sys::CancelToken* cancel,
                     std::shared_ptr<ProgressChannel> progress) {
  // conn() returns a copy that shares the queue and the waiters, so the wait below runs without
  // live_mu_ and calls can overlap.
  auto c = conn();
  if (!c) return std::unexpected(std::move(c.error()));
  return request(*c, method, std::move(params), next_id_.fetch_add(1) + 1, cancel, std::move(progress));
}

void Engine::shutdown(std::chrono::steady_clock::duration grace) {
  std::unique_ptr<Live> live;
  {
    std::lock_guard lock(live_mu_);
    // Taken out under the lock but waited for outside it, so the grace period does not hold up
    // other users of live_mu_.
    live = std::move(live_);
  }
  if (!live) return;
  live->conn.lines->close();
  (void)live->process.wait_until(std::chrono::steady_clock::now() + grace);
}

}  // namespace qv::mcp::child
