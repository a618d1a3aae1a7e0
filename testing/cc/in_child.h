// Test code run in a forked child, for what cannot be undone in the test
// process (confinement, dropped privileges, an interpreter's hooks): the text
// the body returns comes back through a pipe with the child's wait status.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <functional>
#include <string>

namespace qv::testing {

struct ChildOutput {
  int status = -1;  // the raw wait status
  std::string text;
};

// The child's output, or the step that failed before any child ran: "pipe"
// or "fork".
inline std::expected<ChildOutput, std::string> run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe");
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::unexpected("fork");
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  ChildOutput out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, &out.status, 0);
  return out;
}

// Whether the child ended by returning from its body.
inline bool exited_cleanly(const ChildOutput& out) { return WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0; }

}  // namespace qv::testing
