#include "speech/recogniser/model_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "qv-sys/os_error.h"
#include "speech/recogniser/speech_model.h"

namespace qv::speech {
namespace {

// A reply: whether it is a text, the child's resident bytes and the text's
// length (8 bytes each, no padding between), then the text or the error's line.
struct ReplyHead {
  std::uint64_t ok;
  std::uint64_t resident;
  std::uint64_t length;
};

bool send_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t resident_bytes() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

bool reply(int fd, bool ok, std::string_view text) {
  const ReplyHead head{ok ? 1u : 0u, resident_bytes(), text.size()};
  return send_all(fd, &head, sizeof head) && send_all(fd, text.data(), text.size());
}

// The recogniser writes its own log lines to standard error; the program's
// output is its one JSON object or its one line, and the child's answers go
// over the socket.
void silence_output() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// The recogniser allocates and frees its large buffers (up to some hundred
// MB) again and again within a piece; glibc maps each of them afresh and
// gives it back at once, and paging them in again took most of a piece's
// time. The child takes every allocation from its heap and keeps what is
// freed there instead: it is replaced once it passes kChildMemory anyway.
void keep_freed_memory() {
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kChildMemory));
}

// The child: load the model, say whether that worked, then hear pieces until
// the socket closes. It leaves by _exit: the parent's buffers and exit
// handlers are not its own, and the recogniser's memory goes with it.
[[noreturn]] void serve(int fd, const RecogniserLibrary& library, const InstalledModel& installed) {
  silence_output();
  keep_freed_memory();
  auto model = SpeechModel::load(library, installed);
  if (!reply(fd, model.has_value(), model ? std::string_view() : std::string_view(model.error())) || !model) {
    ::_exit(0);
  }
  std::vector<float> samples;
  for (;;) {
    std::uint64_t count = 0;
    if (!receive_all(fd, &count, sizeof count)) ::_exit(0);
    samples.resize(count);
    if (!receive_all(fd, samples.data(), count * sizeof(float))) ::_exit(0);
    auto text = model->transcribe(samples);
    if (!reply(fd, text.has_value(), text ? *text : text.error())) ::_exit(0);
  }
}

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "unknown";
}

}  // namespace

std::expected<ModelProcess, StartFailure> ModelProcess::start(const RecogniserLibrary& library,
                                                              const InstalledModel& model) {
  ModelProcess process(library, model);
  if (auto started = process.spawn(); !started) return std::unexpected(started.error());
  return process;
}

ModelProcess::ModelProcess(ModelProcess&& other) noexcept
    : library_(other.library_),
      model_(std::move(other.model_)),
      socket_(std::move(other.socket_)),
      child_(std::exchange(other.child_, -1)) {}

ModelProcess::~ModelProcess() { stop(); }

std::expected<void, StartFailure> ModelProcess::spawn() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(StartFailure{"The speech recogniser could not start: " + sys::os_error_description(errno)});
  }
  sys::Fd ours(ends[0]);
  sys::Fd theirs(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return std::unexpected(StartFailure{"The speech recogniser could not start: " + sys::os_error_description(errno)});
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    ours.reset();
    serve(theirs.get(), *library_, model_);
  }
  theirs.reset();  // else a child that dies would leave this end waiting for ever
  socket_ = std::move(ours);
  child_ = pid;
  ReplyHead head{};
  std::string line;
  if (receive_all(socket_.get(), &head, sizeof head)) {
    line.resize(head.length);
    if (!receive_all(socket_.get(), line.data(), line.size())) head.ok = 0;
  }
  if (head.ok == 1) return {};
  int status = 0;
  const std::string ended = stop(&status);
  if (!line.empty()) return std::unexpected(StartFailure{line});
  return std::unexpected(StartFailure{
      "The speech model for " + model_.locale + " could not be loaded" + (ended.empty() ? "." : ": " + ended + "."),
      WIFSIGNALED(status) && WTERMSIG(status) == SIGILL});
}

std::string ModelProcess::stop(int* wait_status) {
  if (child_ < 0) return {};
  socket_.reset();
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  if (wait_status != nullptr) *wait_status = status;
  child_ = -1;
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + signal_name(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return {};
}

std::expected<std::string, std::string> ModelProcess::transcribe(std::span<const float> piece) {
  if (child_ < 0) {
    if (auto started = spawn(); !started) return std::unexpected(started.error().line);
  }
  const std::uint64_t count = piece.size();
  ReplyHead head{};
  std::string text;
  const bool answered = send_all(socket_.get(), &count, sizeof count) &&
                        send_all(socket_.get(), piece.data(), piece.size() * sizeof(float)) &&
                        receive_all(socket_.get(), &head, sizeof head) &&
                        (text.resize(head.length), receive_all(socket_.get(), text.data(), text.size()));
  if (!answered) {
    const std::string ended = stop();
    return std::unexpected("The speech recogniser stopped" + (ended.empty() ? "." : ": " + ended + "."));
  }
  if (head.resident > kChildMemory) stop();
  if (head.ok != 1) return std::unexpected(std::move(text));
  return text;
}

}  // namespace qv::speech
