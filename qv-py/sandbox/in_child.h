// Test helpers. in_child runs a function in a forked child (confinement cannot be
// lifted, so each confined check gets its own process) and gives back the
// text it returned, or what went wrong.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qv::sandbox::testing {

inline std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<pipe failed>";
  pid_t child = fork();
  if (child < 0) return "<fork failed>";
  if (child == 0) {
    close(fds[0]);
    std::string text = body();
    ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child died: " + std::to_string(status) + ">";
  return text;
}

// Whether bubblewrap can make its namespaces here (a container may forbid it).
inline bool bwrap_works() {
  return access("/usr/bin/bwrap", X_OK) == 0 &&
         std::system("/usr/bin/bwrap --unshare-all --unshare-user --dev-bind / / true >/dev/null 2>&1") == 0;
}

}  // namespace qv::sandbox::testing
