// Tests that a run's processes end: its stray children are found by their
// arguments, since a worker in a PID namespace of its own sees other process
// numbers than the engine.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv::parent::testing {

// A /proc file whole, or what was read of it before a read failed: a process
// that ends while it is read fails the read (ESRCH), which a stream would
// throw for.
inline std::string proc_text(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Live processes whose command line is exactly `sleep <marker>`; a killed one
// waiting to be reaped is not live.
inline std::vector<pid_t> live_sleepers(const std::string& marker) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (proc_text(it->path() / "cmdline") != wanted) continue;
    const std::string text = proc_text(it->path() / "stat");
    auto close = text.rfind(')');
    bool zombie = close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
    if (!zombie) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Generous: a loaded machine may take seconds to start or reap a process; a
// passing case returns at once.
inline bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace qv::parent::testing
