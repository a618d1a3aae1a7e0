/*
 * Gathers the real user id and the run folder under XDG_RUNTIME_DIR into an Env, and classifies a
 * pid by sending it signal 0, which checks existence and permission without delivering anything.
 */
#include "quorvel-mcp/bridge/env.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace qv::mcp::bridge_client {

Image probe_process(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return Image::Foreign;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return Image::Alive;
  // EPERM proves that the process exists but may not be signalled by this user.
  if (errno == EPERM) return Image::Foreign;
  if (errno == ESRCH) return Image::Gone;
  return Image::Alive;
}

std::vector<Candidate> run_dirs_from(const char* xdg_runtime_dir, std::uint32_t uid) {
  if (!xdg_runtime_dir || xdg_runtime_dir[0] != '/') return {};
  const std::filesystem::path base(xdg_runtime_dir);
  struct stat st{};
  // A failed test only clears the flag; the candidate is still returned, so discover looks there
  // too.
  const bool vouched = ::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
                       (st.st_mode & 077) == 0;
  return {Candidate{base / "quorvel-desktop", vouched}};
}

Env Env::real() {
  Env env;
  env.uid = ::getuid();
  env.run_dirs = run_dirs_from(std::getenv("XDG_RUNTIME_DIR"), env.uid);
  return env;
}

}  // namespace qv::mcp::bridge_client
