/*
 * Confines the calling thread through direct Landlock system calls. landlock_restrict_self asks
 * the kernel for its ABI, creates a ruleset that handles each file right of that ABI, adds one
 * allow rule per listed path, and then applies the ruleset to itself. Whatever is handled and not
 * allowed by a rule is refused. Every mask is cut down to the ABI first, because the kernel
 * rejects bits it does not know. Rules have to be complete before the last call, since a later one
 * would not widen the domain already entered.
 */
#include "qv-py/sandbox/landlock.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "qv-sys/fd.h"
#include "qv-sys/os_error.h"

namespace qv::sandbox {
namespace {

// The kernel's ABI, written out because Debian's headers stop at ABI 2.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};
// Packed to match the kernel's layout of 12 bytes, 8 for the rights and 4 for the descriptor;
// natural alignment would pad it to 16.
struct PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ull << 0;
constexpr std::uint64_t kWriteFile = 1ull << 1;
constexpr std::uint64_t kReadFile = 1ull << 2;
constexpr std::uint64_t kReadDir = 1ull << 3;
constexpr std::uint64_t kRemoveDir = 1ull << 4;
constexpr std::uint64_t kRemoveFile = 1ull << 5;
constexpr std::uint64_t kMakeDir = 1ull << 7;
constexpr std::uint64_t kMakeReg = 1ull << 8;
constexpr std::uint64_t kTruncate = 1ull << 14;
constexpr std::uint64_t kIoctlDev = 1ull << 15;
// Rights that make sense on a file; the others only on a folder.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

constexpr std::uint64_t kNetBindTcp = 1ull << 0;
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ull << 0;
constexpr std::uint64_t kScopeSignal = 1ull << 1;

// Builds the mask of file rights the given ABI knows. ABI 3 gives bits 0 to 14, which is 0x7fff;
// ABI 4 gives the same, as it added only network rights; ABI 5 adds bit 15.
std::uint64_t fs_rights(int abi) {
  if (abi <= 0) return 0;
  std::uint64_t all = (1ull << 13) - 1;  // ABI 1: execute .. make_sym
  if (abi >= 2) all |= 1ull << 13;       // refer
  if (abi >= 3) all |= kTruncate;
  if (abi >= 5) all |= kIoctlDev;
  return all;
}

// Gives a new descriptor, or the ABI number when called with the version flag and no attributes;
// -1 with errno on failure.
long create_ruleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}


using sys::Fd;

// Adds one path-beneath rule; a path that does not exist is skipped.
std::expected<void, std::string> add_path(int ruleset, const std::string& path, std::uint64_t rights) {
  // O_PATH names the file without opening it for reading, so a rule can be made for a path this
  // process may not read. The rule sticks to the file found now, not to its name.
  Fd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(sys::failure_text("landlock: open " + path, errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::unexpected(sys::failure_text("landlock: stat " + path, errno));
  // The kernel refuses folder rights on a plain file, so they are masked off: a file in the read
  // list keeps execute and read but loses the right to list.
  PathBeneathAttr attr{S_ISDIR(st.st_mode) ? rights : (rights & kFileRights), fd.get()};
  // The kernel also refuses a rule that allows nothing.
  if (attr.allowed_access == 0) return {};
  if (syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &attr, 0) != 0)
    return std::unexpected(sys::failure_text("landlock: add a rule for " + path, errno));
  return {};
}

}  // namespace

std::string_view landlock_level_name(LandlockLevel level) {
  switch (level) {
    case LandlockLevel::Full: return "full";
    case LandlockLevel::Partial: return "partial";
    case LandlockLevel::None: break;
  }
  return "none";
}

int landlock_abi() {
  long abi = create_ruleset(nullptr, 0, kCreateRulesetVersion);
  // Any error counts as no Landlock, whether the call is unknown or the module is switched off.
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// The line is drawn at ABI 4, where TCP rules begin: 3 is Partial, 4 is Full, 0 is None.
LandlockLevel landlock_level(int abi) {
  if (abi >= 4) return LandlockLevel::Full;
  return abi >= 1 ? LandlockLevel::Partial : LandlockLevel::None;
}

std::expected<LandlockLevel, std::string> landlock_restrict_self(const LandlockRules& rules) {
  int abi = landlock_abi();
  if (abi <= 0) return std::unexpected(std::string("Landlock is not available on this kernel"));
  std::uint64_t all = fs_rights(abi);
  RulesetAttr attr{all, 0, 0};
  if (abi >= 4 && rules.deny_tcp) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
  if (abi >= 6 && rules.scoped) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  // Older kernels refuse a larger struct with members they do not know.
  std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
  // The size passed is 8 bytes at ABI 3, 16 at ABI 4 and 5, and 24 from ABI 6; a member that is
  // cut off was left at zero above.
  long made = create_ruleset(&attr, size, 0);
  if (made < 0) return std::unexpected(sys::failure_text("landlock: create a ruleset", errno));
  Fd ruleset(static_cast<int>(made));

  // A rule may hold only rights the ruleset handles, hence the mask: at ABI 2, for example,
  // truncate drops out of the write set instead of failing the call.
  const std::uint64_t read = (kExecute | kReadFile | kReadDir) & all;
  const std::uint64_t write =
      (kReadFile | kReadDir | kWriteFile | kRemoveDir | kRemoveFile | kMakeDir | kMakeReg | kTruncate) & all;
  const std::uint64_t device = (kReadFile | kWriteFile | kTruncate) & all;
  struct Group {
    const std::vector<std::string>& paths;
    std::uint64_t rights;
  };
  for (const Group& group : {Group{rules.read, read}, Group{rules.write, write}, Group{rules.devices, device},
                             Group{rules.full, all}}) {
    for (const std::string& path : group.paths)
      if (auto added = add_path(ruleset.get(), path, group.rights); !added) return std::unexpected(added.error());
  }
  // Has to precede the restriction, which an unprivileged process is otherwise denied. It cannot
  // be undone, so it stays set even if the next call fails.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(sys::failure_text("no_new_privs", errno));
  if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
    return std::unexpected(sys::failure_text("landlock: restrict the process", errno));
  return landlock_level(abi);
}

}  // namespace qv::sandbox
