#include "qv-py/run/warm/zygote_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <future>
#include <optional>
#include <vector>

#include "qv-py/run/tail.h"
#include "qv-py/run/worker_process.h"
#include "qv-sys/os_error.h"
#include "qv-sys/spawn.h"
#include "qv-sys/unix_message.h"

namespace qv::warm {
namespace {

using Clock = std::chrono::steady_clock;

// How long the zygote may take to fork a run's leader.
constexpr auto kForkLimit = std::chrono::seconds(30);
// How long it gets to end by itself once its control socket is closed.
constexpr int kEndGraceMs = 1000;

bool readable_by(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

std::optional<std::string> pid_namespace(const std::string& process) {
  char link[256];
  const ssize_t n = ::readlink(("/proc/" + process + "/ns/pid").c_str(), link, sizeof link);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return std::nullopt;
  return std::string(link, static_cast<std::size_t>(n));
}

// The namespaces a cold worker of this fence gets and its zygote's runs must
// get too: what bubblewrap's --unshare-all gives (the user namespace is the
// zygote's), or the PID and IPC namespaces a bare worker gets where the
// machine gave the zygote its own.
std::expected<std::int64_t, std::string> run_namespaces(pid_t zygote, bool bubblewrap) {
  constexpr std::int64_t kIsolated = CLONE_NEWPID | CLONE_NEWIPC;
  if (bubblewrap) return kIsolated | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWCGROUP;
  auto ours = pid_namespace("self");
  auto its = pid_namespace(std::to_string(zygote));
  if (!ours || !its) return std::unexpected(sys::failure_text("read the zygote's PID namespace", errno));
  return *ours == *its ? 0 : kIsolated;
}

}  // namespace

ZygoteProcess::ZygoteProcess(rundir::TempRunDir base) : base_(std::move(base)) {}

std::expected<std::unique_ptr<ZygoteProcess>, std::string> ZygoteProcess::start(
    const sandbox::FencedCommand& command, protocol::ZygoteStart start, rundir::TempRunDir base, bool bubblewrap,
    std::chrono::steady_clock::duration limit) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(sys::failure_text("make the zygote's socket", errno));
  sys::Fd mine(pair[0]), theirs(pair[1]);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(sys::failure_text("make the zygote's pipe", errno));
  sys::Fd out_r(out[0]), out_w(out[1]);

  auto env = command.env;
  // Arrow's jemalloc would start its purging thread at the import, and a
  // process with a thread is not forked.
  env.emplace_back("JE_ARROW_MALLOC_CONF", "background_thread:false");
  // Every symbol of the zygote's own libraries bound at its start: lazily,
  // each worker would bind again the ones its run first calls, writing to
  // (and copying) the zygote's binding tables. Runs get their own environment.
  env.emplace_back("LD_BIND_NOW", "1");
  sys::SpawnPlan plan = sys::SpawnPlan::command(command.program, command.args, env);
  plan.fds = {{theirs.get(), 0}, {out_w.get(), 1}, {out_w.get(), 2}};
  plan.cwd = command.cwd;
  plan.new_process_group = true;
  plan.default_signals = true;
  plan.keeps_mount_right = command.keeps_mount_right;
  std::unique_ptr<ZygoteProcess> z(new ZygoteProcess(std::move(base)));
  auto pid = z->spawn_held(std::move(plan));
  if (!pid) return std::unexpected(sys::failure_text("start the zygote " + command.program, pid.error()));
  z->pid_ = *pid;
  ::setpgid(*pid, *pid);
  z->control_ = std::move(mine);
  theirs.reset();
  out_w.reset();
  z->said_ = std::make_shared<parent::Tail>();
  z->drain_ = std::make_unique<parent::Drain>(std::move(out_r), z->said_);

  auto namespaces = run_namespaces(*pid, bubblewrap);
  if (!namespaces) return std::unexpected(namespaces.error());
  start.namespaces = *namespaces;
  start.bubblewrap = bubblewrap;
  z->start_ = start;
  if (auto sent = sys::send_message(z->control_.get(), protocol::encode(start)); !sent)
    return std::unexpected(sys::failure_text("start the zygote", sent.error()) + z->said());
  if (!readable_by(z->control_.get(), Clock::now() + limit))
    return std::unexpected("the zygote was not ready in time" + z->said());
  auto got = sys::receive_message(z->control_.get(), protocol::kWarmMessageLimit);
  if (!got || got->bytes.empty()) return std::unexpected("the zygote ended before it was ready" + z->said());
  auto ready = protocol::decode_zygote_ready(got->bytes);
  if (!ready) return std::unexpected("the zygote answered badly: " + ready.error());
  if (ready->refused) return std::unexpected("the zygote cannot fork runs: " + *ready->refused);
  return z;
}

std::expected<ForkedWorker, std::string> ZygoteProcess::fork(const protocol::WarmFork& message,
                                                             std::span<const int> fds) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(sys::failure_text("make a report socket", errno));
  sys::Fd mine(pair[0]), theirs(pair[1]);
  std::vector<int> attached = {theirs.get()};
  attached.insert(attached.end(), fds.begin(), fds.end());
  if (auto sent = sys::send_message(control_.get(), protocol::encode(message), attached); !sent)
    return std::unexpected(sys::failure_text("ask the zygote for a worker", sent.error()));
  theirs.reset();
  if (!readable_by(mine.get(), Clock::now() + kForkLimit)) {
    ::kill(-pid_, SIGKILL);  // a zygote that does not fork is of no use
    return std::unexpected(std::string("the zygote did not fork a worker in time"));
  }
  auto got = sys::receive_message(mine.get(), protocol::kWarmMessageLimit);
  if (!got || got->bytes.empty()) return std::unexpected("the zygote ended before its worker started" + said());
  auto report = protocol::decode_warm_report(got->bytes);
  if (!report) return std::unexpected("the zygote answered badly: " + report.error());
  if (report->refused) return std::unexpected(*report->refused);
  if (got->fds.size() != 1) return std::unexpected(std::string("the zygote sent no worker descriptor"));
  return ForkedWorker{std::move(mine), std::move(got->fds.front())};
}

std::expected<pid_t, int> ZygoteProcess::spawn_held(sys::SpawnPlan plan) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  sys::Fd held(ends[0]);
  release_.reset(ends[1]);
  std::promise<std::expected<pid_t, int>> spawned;
  auto pid = spawned.get_future();
  parent_ = std::thread([plan = std::move(plan), spawned = std::move(spawned), held = std::move(held)]() mutable {
    auto started = sys::spawn_isolated(std::move(plan));
    spawned.set_value(started ? std::expected<pid_t, int>(*started) : std::unexpected(started.error().error));
    // Until the hold lets go: the read ends when the writing end is closed.
    char byte;
    while (::read(held.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  });
  return pid.get();
}

bool ZygoteProcess::alive() const {
  pollfd p{control_.get(), 0, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::string ZygoteProcess::said() const {
  std::string text = said_ ? said_->text() : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string() : ": " + text;
}

ZygoteProcess::~ZygoteProcess() {
  control_.reset();  // its end of input ends it
  if (pid_ > 0) {
    sys::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    pollfd p{pidfd.get(), POLLIN, 0};
    if (!pidfd || ::poll(&p, 1, kEndGraceMs) <= 0) ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  release_.reset();
  if (parent_.joinable()) parent_.join();
  if (drain_) drain_->finish(Clock::now());
}

}  // namespace qv::warm
