#include "qv-py/sandbox/syscall_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <vector>

#include "qv-sys/fd.h"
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
    check(
        seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)),
        "clone");
    check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0), "clone3");
    deny({"fork", "vfork"});
  }

  std::expected<void, std::string> load() {
    if (auto built = check_built(); !built) return built;
    // Threads started before now keep no loophole.
    if (int rc = seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_TSYNC, 1); rc != 0)
      return std::unexpected(sys::failure_text("seccomp: thread sync", -rc));
    if (int rc = seccomp_load(ctx_); rc != 0)
      return std::unexpected(sys::failure_text("seccomp: load the filter", -rc));
    return {};
  }

  // The BPF program seccomp_load would hand the kernel.
  std::expected<std::vector<sock_filter>, std::string> program() const {
    if (auto built = check_built(); !built) return std::unexpected(built.error());
    sys::Fd memory(::memfd_create("qv-seccomp", MFD_CLOEXEC));
    if (!memory) return std::unexpected(sys::failure_text("seccomp: keep the filter", errno));
    if (int rc = seccomp_export_bpf(ctx_, memory.get()); rc != 0)
      return std::unexpected(sys::failure_text("seccomp: keep the filter", -rc));
    const off_t size = ::lseek(memory.get(), 0, SEEK_END);
    if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)
      return std::unexpected(std::string("seccomp: the kept filter is malformed"));
    std::vector<sock_filter> code(static_cast<std::size_t>(size) / sizeof(sock_filter));
    if (::pread(memory.get(), code.data(), static_cast<std::size_t>(size), 0) != size)
      return std::unexpected(sys::failure_text("seccomp: keep the filter", errno));
    return code;
  }

 private:
  std::expected<void, std::string> check_built() const {
    if (!ctx_) return std::unexpected(std::string("seccomp: cannot make a filter"));
    if (!error_.empty()) return std::unexpected(error_);
    return {};
  }

  void check(int rc, const char* what) {
    if (rc != 0 && error_.empty()) error_ = sys::failure_text(std::string("seccomp: rule for ") + what, -rc);
  }

  scmp_filter_ctx ctx_;
  std::string error_;
};

void deny_keyrings(Filter& filter) { filter.deny({"add_key", "request_key", "keyctl"}); }

void fill_worker_filter(Filter& filter) {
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
  filter.deny({"mount", "umount2", "pivot_root", "move_mount", "open_tree", "fsopen", "fsmount", "fsconfig", "fspick",
               "mount_setattr", "unshare", "setns", "io_uring_setup", "io_uring_enter", "io_uring_register"});
}

std::optional<std::vector<sock_filter>>& prepared_worker_filter() {
  static std::optional<std::vector<sock_filter>> program;
  return program;
}

std::expected<std::vector<sock_filter>, std::string> build_worker_filter() {
  Filter filter;
  fill_worker_filter(filter);
  return filter.program();
}

// As seccomp_load loads a filter whose threads are synchronised: the
// no-new-privileges bit first, then the program for every thread.
std::expected<void, std::string> load_synchronised(std::vector<sock_filter>& code) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::unexpected(sys::failure_text("seccomp: load the filter", errno));
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  const long rc = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
  if (rc < 0) return std::unexpected(sys::failure_text("seccomp: load the filter", errno));
  // A positive answer names a thread that could not take the filter.
  if (rc > 0) return std::unexpected(sys::failure_text("seccomp: load the filter", ESRCH));
  return {};
}

}  // namespace

void prepare_worker_filter() {
  if (prepared_worker_filter()) return;
  if (auto built = build_worker_filter()) prepared_worker_filter() = std::move(*built);
}

std::expected<void, std::string> install_worker_filter() {
  if (!prepared_worker_filter()) {
    auto built = build_worker_filter();
    if (!built) return std::unexpected(built.error());
    prepared_worker_filter() = std::move(*built);
  }
  return load_synchronised(*prepared_worker_filter());
}

std::expected<void, std::string> install_light_box_filter() {
  Filter filter;
  filter.deny_socket_family(AF_UNIX);
  deny_keyrings(filter);
  filter.deny({"io_uring_setup", "io_uring_enter", "io_uring_register"});
  return filter.load();
}

}  // namespace qv::sandbox
