#include "qv-py/sandbox/confine.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "qv-py/sandbox/syscall_filter.h"
#include "qv-sys/os_error.h"

namespace qv::sandbox {
namespace {


// A private mount namespace of this process only, so that remounting never
// touches the engine's view; each write root is bound onto itself first, so
// that only it, not the file system holding it, turns noexec.
std::expected<void, std::string> mount_write_roots_noexec(const std::vector<std::string>& roots) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (errno == EPERM) return {};  // unprivileged and outside a user namespace: no mounts to make
    return std::unexpected(sys::failure_text("unshare the mount namespace", errno));
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::unexpected(sys::failure_text("make mounts private", errno));
  for (const std::string& root : roots) {
    if (mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::unexpected(sys::failure_text("bind " + root, errno));
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_NOEXEC | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    if (syscall(SYS_mount_setattr, AT_FDCWD, root.c_str(), 0, &attr, sizeof attr) != 0)
      return std::unexpected(sys::failure_text("mount " + root + " noexec", errno));
  }
  return {};
}

std::expected<void, std::string> drop_capabilities() {
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    // Needs CAP_SETPCAP; without it the bounding set matters no more, as exec is refused.
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL)
      return std::unexpected(sys::failure_text("drop the capability bounding set", errno));
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return std::unexpected(sys::failure_text("clear ambient capabilities", errno));
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) return std::unexpected(sys::failure_text("drop capabilities", errno));
  return {};
}

}  // namespace

const std::vector<std::string>& sandbox_devices() {
  static const std::vector<std::string> devices = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};
  return devices;
}

std::expected<LandlockLevel, std::string> confine_self(const protocol::SandboxRequest& request) {
  rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) return std::unexpected(sys::failure_text("core file limit", errno));
  if (auto mounted = mount_write_roots_noexec(request.write); !mounted) return std::unexpected(mounted.error());
  if (auto dropped = drop_capabilities(); !dropped) return std::unexpected(dropped.error());
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(sys::failure_text("no_new_privs", errno));

  LandlockLevel level = LandlockLevel::None;
  LandlockRules rules;
  rules.read = request.read;
  if (!request.modules.empty()) rules.read.push_back(request.modules);
  rules.write = request.write;
  rules.devices = sandbox_devices();
  if (auto restricted = landlock_restrict_self(rules)) {
    level = *restricted;
  } else if (request.require_landlock || landlock_abi() > 0) {
    return std::unexpected(restricted.error());
  }
  if (auto filtered = install_worker_filter(); !filtered) return std::unexpected(filtered.error());
  return level;
}

}  // namespace qv::sandbox
