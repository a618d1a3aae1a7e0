// Runs test code as a user that is not root. Root ignores permission bits, so
// a test that needs a permission to fail runs its body in a forked child that
// first drops to nobody (uid and gid 65534); as any other user it just forks.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::testing {

inline constexpr uid_t kNobody = 65534;

// Gives a folder tree to nobody when running as root, so the child can work in it.
inline void hand_to_nobody(const std::filesystem::path& root) {
  if (geteuid() != 0) return;
  lchown(root.c_str(), kNobody, kNobody);
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    lchown(e.path().c_str(), kNobody, kNobody);
}

// Runs `body` in a child process as an unprivileged user. The body answers ""
// when all went well or a description of what went wrong; the same text comes
// back here, or a note on how the child failed to answer.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(pipefd[0]);
    std::string answer;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      answer = "could not drop to nobody";
    else if (geteuid() == 0)
      answer = "still root after dropping privileges";
    else
      answer = body();
    const char* p = answer.data();
    size_t left = answer.size();
    while (left > 0) {
      ssize_t n = write(pipefd[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the unprivileged child died: status " + std::to_string(status);
  return out;
}

}  // namespace qv::testing
