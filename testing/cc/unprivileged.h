// Runs test code as a user that is not root. Root ignores permission bits, so
// a test that needs a permission to fail runs its body in a forked child that
// first drops to nobody (uid and gid 65534); as any other user it just forks.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/cc/in_child.h"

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
  auto child = run_in_child([&]() -> std::string {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      return "could not drop to nobody";
    if (geteuid() == 0) return "still root after dropping privileges";
    return body();
  });
  if (!child) return child.error() + " failed";
  if (!exited_cleanly(*child)) return "the unprivileged child died: status " + std::to_string(child->status);
  return child->text;
}

}  // namespace qv::testing
