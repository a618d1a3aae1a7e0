#include "qv-py/sandbox/syscall_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "qv-py/sandbox/in_child.h"
#include "qv-sys/os_error.h"

namespace qv::sandbox {
namespace {

using testing::in_child;

std::string outcome(long rc) { return rc >= 0 ? "allowed" : sys::errno_name(errno); }

// Each call the worker's filter judges, with its answer; a socket call from a
// thread that was already running when the filter went in comes last.
std::string judged_calls() {
  int go[2];
  if (::pipe(go) != 0) return "<pipe>";
  std::string from_thread;
  std::thread earlier([&] {
    char byte = 0;
    [[maybe_unused]] auto n = ::read(go[0], &byte, 1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    from_thread = outcome(fd);
    if (fd >= 0) ::close(fd);
  });
  if (auto installed = install_worker_filter(); !installed) {
    [[maybe_unused]] auto n = ::write(go[1], "x", 1);
    earlier.join();
    return "<" + installed.error() + ">";
  }
  std::string out;
  auto add = [&out](const char* name, long rc) {
    out += std::string(name) + "=" + outcome(rc) + " ";
    if (rc > 0 && std::string(name) == "socket(AF_UNIX)") ::close(static_cast<int>(rc));
  };
  add("socket(AF_UNIX)", ::socket(AF_UNIX, SOCK_STREAM, 0));
  add("clone", ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  add("clone3", ::syscall(SYS_clone3, nullptr, 0));
  add("unshare", ::syscall(SYS_unshare, CLONE_NEWNS));
  add("keyctl", ::syscall(SYS_keyctl, 0, 0, 0, 0, 0));
  add("getpid", ::getpid());
  std::string in_new_thread;
  std::thread([&] { in_new_thread = "ran"; }).join();
  out += "thread=" + in_new_thread + " ";
  [[maybe_unused]] auto n = ::write(go[1], "x", 1);
  earlier.join();
  return out + "earlier-thread-socket=" + from_thread;
}

// The filter built in the process that loads it and the one built ahead in
// a parent it was forked from refuse the same calls, on every thread.
TEST(WorkerFilter, BuiltAheadOrWhenNeededItJudgesEveryCallAlike) {
  const std::string expected =
      "socket(AF_UNIX)=EPERM clone=EPERM clone3=ENOSYS unshare=EPERM keyctl=EPERM getpid=allowed thread=ran "
      "earlier-thread-socket=EPERM";
  EXPECT_EQ(in_child(judged_calls), expected) << "built when needed";
  prepare_worker_filter();
  EXPECT_EQ(in_child(judged_calls), expected) << "built ahead";
  EXPECT_EQ(in_child(judged_calls), expected) << "built ahead, a second child";
}

}  // namespace
}  // namespace qv::sandbox
