#include "qv-py/run/tree_use.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "qv-sys/fd.h"

namespace qv::parent {
namespace {

// A run's tree is a few processes deep; more would be no worker's.
constexpr std::size_t kMostProcesses = 64;

std::string read_small(const std::string& path) {
  sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (file.get() < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

std::uint64_t number_after(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + label.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::uint64_t n = 0;
  std::from_chars(text.data() + i, text.data() + text.size(), n);
  return n;
}

// The one-letter state after "State:" ("T (stopped)"), or 0.
char state_of(std::string_view status) {
  const std::size_t at = status.find("\nState:");
  if (at == std::string_view::npos) return 0;
  const std::size_t letter = status.find_first_not_of(" \t", at + 7);
  return letter == std::string_view::npos ? 0 : status[letter];
}

}  // namespace

TreeUse status_use(std::string_view status) {
  const char state = state_of(status);
  return TreeUse{number_after(status, "\nVmRSS:") * 1024, number_after(status, "\nThreads:"), state == 'T',
                 state == 't'};
}

std::vector<pid_t> tree_pids(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty() && found.size() < kMostProcesses) {
    const pid_t pid = pending.back();
    pending.pop_back();
    found.push_back(pid);
    const std::string children =
        read_small("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    const char* p = children.data();
    const char* end = p + children.size();
    while (p < end) {
      pid_t child = 0;
      auto [next, ec] = std::from_chars(p, end, child);
      if (ec == std::errc{}) pending.push_back(child);
      p = next + 1;
    }
  }
  return found;
}

TreeUse tree_use(pid_t root) {
  TreeUse total;
  for (pid_t pid : tree_pids(root)) {
    const TreeUse own = status_use(read_small("/proc/" + std::to_string(pid) + "/status"));
    total.resident += own.resident;
    total.tasks += own.tasks;
    total.stopped = total.stopped || own.stopped;
    total.traced = total.traced || own.traced;
  }
  return total;
}

}  // namespace qv::parent
