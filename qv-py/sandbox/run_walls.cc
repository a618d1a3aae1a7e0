#include "qv-py/sandbox/run_walls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "qv-sys/fd.h"

namespace qv::sandbox {
namespace {

// The kernel's highest pid_max.
constexpr std::uint64_t kPidMaxLimit = 4'194'304;
// Ids below this are handed out once, before the first wrap.
constexpr std::uint32_t kReservedPids = 300;

void write_text(const char* path, const std::string& text) {
  sys::Fd file(::open(path, O_WRONLY | O_CLOEXEC));
  if (file.get() >= 0) [[maybe_unused]] auto n = ::write(file.get(), text.data(), text.size());
}

}  // namespace

std::uint32_t namespace_pid_max(std::uint32_t threads) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{threads} + kReservedPids + 1, kPidMaxLimit));
}

bool pid_max_per_namespace(std::string_view release) {
  unsigned major = 0, minor = 0;
  auto [end, ec] = std::from_chars(release.data(), release.data() + release.size(), major);
  if (ec != std::errc{} || end == release.data() + release.size() || *end != '.') return false;
  if (std::from_chars(end + 1, release.data() + release.size(), minor).ec != std::errc{}) return false;
  return major > 6 || (major == 6 && minor >= 14);
}

void put_up_walls(const protocol::RunLimits& limits) {
  write_text("/proc/self/oom_score_adj", "1000");
  if (limits.disk) {
    const rlimit most{*limits.disk, *limits.disk};
    ::setrlimit(RLIMIT_FSIZE, &most);
  }
  if (!limits.threads) return;
  // Only in the run's own namespace: elsewhere, or on an older kernel, it
  // would be the machine's. The first process of a namespace sees no parent.
  const bool own = (::getpid() == 1 && ::getppid() == 0) || (limits.bubblewrap && ::getpid() == 2);
  utsname names{};
  if (!own || ::uname(&names) != 0 || !pid_max_per_namespace(names.release)) return;
  write_text("/proc/sys/kernel/pid_max", std::to_string(namespace_pid_max(*limits.threads)));
}

}  // namespace qv::sandbox
