#include "qv-py/sandbox/syscall_filter.h"

#include <sched.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <cerrno>
#include <initializer_list>

#include "qv-sys/os_error.h"

namespace qv::sandbox {
namespace {

class Filter {
 public:
  Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {}
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  ~Filter() {
    if (ctx_) seccomp_release(ctx_);
  }

  // Refuses each call with EPERM whatever its arguments.
  void deny(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      int nr = seccomp_syscall_resolve_name(name);
      if (nr == __NR_SCMP_ERROR) continue;  // not a call of this architecture
      check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(EPERM), nr, 0), name);
    }
  }

  // The kernel reads the family as a 32-bit int, so the upper half of the
  // register must not let a family past the rule.
  void deny_socket_family(int family) {
    check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1,
                           SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffu, static_cast<scmp_datum_t>(family))),
          "socket");
  }

  // New processes: clone without CLONE_THREAD. clone3 hides its flags in
  // memory the filter cannot read, so it answers ENOSYS and the C library
  // falls back to clone, which the rule above then judges.
  void deny_new_processes() {
    check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                           SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)),
          "clone");
    check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0), "clone3");
    deny({"fork", "vfork"});
  }

  std::expected<void, std::string> load() {
    if (!ctx_) return std::unexpected(std::string("seccomp: cannot make a filter"));
    if (!error_.empty()) return std::unexpected(error_);
    // Threads started before now keep no loophole.
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
      return std::unexpected(sys::failure_text("seccomp: thread sync", -rc));
    if (int rc = seccomp_load(ctx_); rc != 0)
      return std::unexpected(sys::failure_text("seccomp: load the filter", -rc));
    return {};
  }

 private:
  void check(int rc, const char* what) {
    if (rc != 0 && error_.empty()) error_ = sys::failure_text(std::string("seccomp: rule for ") + what, -rc);
  }

  scmp_filter_ctx ctx_;
  std::string error_;
};

void deny_keyrings(Filter& filter) { filter.deny({"add_key", "request_key", "keyctl"}); }

}  // namespace

std::expected<void, std::string> install_worker_filter() {
  Filter filter;
  // The allow-list of socket families is empty: numpy, pandas and pyarrow
  // open none, and a family left off a deny-list (AF_VSOCK reaches the host
  // of a virtual machine) is a way out.
  filter.deny({"socket"});
  // Another process's message queues and shared memory, also where the
  // worker got no IPC namespace of its own.
  filter.deny({"msgget", "msgsnd", "msgrcv", "msgctl", "shmget", "shmat", "shmdt", "shmctl", "semget", "semop",
               "semtimedop", "semctl"});
  filter.deny_new_processes();
  filter.deny({"execve", "execveat", "ptrace", "process_vm_readv", "process_vm_writev"});
  // Performance counters read other code's timing, and BPF programs run in the
  // kernel; the kernel's own settings for either differ between machines.
  filter.deny({"perf_event_open", "bpf"});
  deny_keyrings(filter);
  filter.deny({"mount", "umount2", "pivot_root", "move_mount", "open_tree", "fsopen", "fsmount", "fsconfig",
               "fspick", "mount_setattr", "unshare", "setns", "io_uring_setup", "io_uring_enter",
               "io_uring_register"});
  return filter.load();
}

std::expected<void, std::string> install_light_box_filter() {
  Filter filter;
  filter.deny_socket_family(AF_UNIX);
  deny_keyrings(filter);
  filter.deny({"io_uring_setup", "io_uring_enter", "io_uring_register"});
  return filter.load();
}

}  // namespace qv::sandbox
