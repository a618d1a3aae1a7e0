/*
 * Shuts the current process off from the account's stored secrets and then tries to reach them, to
 * prove that the box holds. check_light_box supplies the home folder and the session bus, and
 * check_light_box_in does the work: it resolves paths, confines the process with Landlock and a
 * system call filter, and runs three probes. NotSetUp means a step could not be put in place,
 * Failed that a probe was not refused. The confinement cannot be lifted, so the process stays
 * boxed whatever the result.
 */
#include "qv-py/sandbox/light_box.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "qv-py/sandbox/check_fence.h"
#include "qv-py/sandbox/landlock.h"
#include "qv-sys/os_error.h"
#include "qv-py/sandbox/syscall_filter.h"
#include "qv-sys/os.h"

namespace qv::worker {
namespace fs = std::filesystem;
namespace {

constexpr long kKeyctlGetKeyringId = 0;
constexpr long kKeySpecSessionKeyring = -3;

LightBox failed(std::string text) { return {LightBox::Outcome::Failed, std::move(text)}; }
LightBox not_set_up() { return {LightBox::Outcome::NotSetUp, {}}; }

// Landlock only allows: to keep one folder out, allow every sibling of each
// folder on the way down to it. Links are left out: what they name is
// reached, and judged, where it lies.
std::optional<std::vector<std::string>> everything_but(const fs::path& walled) {
  // For /home/u/.local/share/keyrings this lists the entries of / except home, those of /home
  // except u, and so on down to the entries of share except keyrings. The folders on the way get
  // no rule themselves, as that would open everything beneath them.
  std::vector<std::string> allowed;
  fs::path at = walled.root_path();
  for (const fs::path& part : walled.relative_path()) {
    std::error_code ec;
    for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() == part || it->is_symlink(ec)) continue;
      allowed.push_back(it->path().string());
    }
    // A missing folder on the way is fine, since it has no siblings to allow. Any other error
    // would leave the list incomplete, so there is no list at all.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    at /= part;
  }
  return allowed;
}

// Judges by a real attempt to open the folder, so it holds with or without Landlock. Only a
// permission error, or absence both before and now, counts as refused.
std::optional<std::string> keyring_folder_refused(const fs::path& folder, bool existed) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = errno;
  if (fd >= 0) {
    close(fd);
    return "the keyring folder was not refused by the sandbox (readable)";
  }
  // A folder that does not exist holds no secret; Landlock cannot refuse a name.
  if (err == EPERM || err == EACCES || (err == ENOENT && !existed)) return std::nullopt;
  return "the keyring folder was not refused by the sandbox (" + sys::errno_name(err) + ")";
}

std::optional<std::string> secret_service_refused(const std::string& bus) {
  if (auto through = check_fence::unix_connect_refused(bus)) return "the Secret Service was reachable (" + *through + ")";
  return std::nullopt;
}

// Asks for the session keyring's id with the create argument at 0, so the probe makes no keyring.
// Only EPERM passes: another error, such as a missing key, is reported as reachable.
std::optional<std::string> kernel_keyring_refused() {
  long id = syscall(SYS_keyctl, kKeyctlGetKeyringId, kKeySpecSessionKeyring, 0);
  if (id < 0 && errno == EPERM) return std::nullopt;
  std::string got = id >= 0 ? std::to_string(id) : "-1, " + sys::errno_name(errno);
  return "the kernel keyring was reachable (keyctl returned " + got + ")";
}

}  // namespace

LightBox check_light_box_in(const fs::path& home, const std::string& session_bus) {
  std::error_code ec;
  fs::path real_home = fs::canonical(home, ec);
  if (ec) return not_set_up();
  fs::path keyrings = real_home / ".local/share/keyrings";
  // everything_but compares names part by part, so a link in the path must be resolved first or
  // the wrong folder would be walled off. If it cannot be resolved, the plain path is kept.
  if (fs::path real = fs::canonical(keyrings, ec); !ec) keyrings = real;
  bool existed = fs::exists(fs::symlink_status(keyrings, ec));

  // Set here as well as in landlock_restrict_self, because that step is skipped on a kernel
  // without Landlock. There, an existing keyring folder that can be opened ends in Failed below.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return not_set_up();
  if (sandbox::landlock_abi() > 0) {
    auto allowed = everything_but(keyrings);
    if (!allowed) return not_set_up();
    sandbox::LandlockRules rules;
    rules.full = *allowed;
    // This box is about files only, so TCP, abstract sockets and signals stay as they were.
    rules.deny_tcp = false;
    rules.scoped = false;
    if (!sandbox::landlock_restrict_self(rules)) return not_set_up();
  }
  if (!sandbox::install_light_box_filter()) return not_set_up();

  // The probes come after all the confinement, and the first one that is not refused ends the
  // check with its text.
  if (auto through = keyring_folder_refused(keyrings, existed)) return failed(*through);
  if (auto through = secret_service_refused(session_bus)) return failed(*through);
  if (auto through = kernel_keyring_refused()) return failed(*through);
  return {};
}

LightBox check_light_box() {
  auto home = sys::account_home();
  if (!home) return not_set_up();
  // User id 1000 gives /run/user/1000/bus.
  return check_light_box_in(*home, "/run/user/" + std::to_string(getuid()) + "/bus");
}

}  // namespace qv::worker
