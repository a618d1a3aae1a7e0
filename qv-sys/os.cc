/*
 * Implements the system steps behind os() and builds the atomic file replacement on them. Callers
 * reach the current instance through one atomic pointer, which starts at the real system and which
 * ScopedOs swaps and later restores. account_home() and atomic_replace() go through os() as well,
 * so a replacement instance sees their steps, except for the closing and unlinking of the
 * temporary file.
 */
#include "qv-sys/os.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace qv::sys {

namespace fs = std::filesystem;

namespace {

class SystemOs final : public Os {
 public:
  Status random_bytes(std::span<unsigned char> out) override {
    while (!out.empty()) {
      ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      // getrandom may fill only part of a large request, so the loop goes on with the rest.
      out = out.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  std::chrono::system_clock::time_point wall_clock() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic_clock() override { return std::chrono::steady_clock::now(); }

  std::optional<UserEntry> user_entry() override {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no figure; the size is only a first guess, doubled for as
    // long as the call reports ERANGE.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
    if (rc != 0 || !found) return std::nullopt;
    UserEntry entry;
    // The strings in pw point into buf, which goes away on return, so the entry takes copies.
    entry.login = pw.pw_name ? pw.pw_name : "";
    entry.gid = pw.pw_gid;
    if (pw.pw_dir) entry.home = pw.pw_dir;
    return entry;
  }

  fs::path temp_folder() override {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
  }

  Status write_all(int fd, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), INT_MAX));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      // Without this, a write that takes nothing would repeat forever.
      if (n == 0) return std::unexpected(kWroteNothing);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status truncate(int fd, off_t size) override {
    while (::ftruncate(fd, size) != 0)
      if (errno != EINTR) return std::unexpected(errno);
    return {};
  }

  Status sync_file(int fd) override {
    while (::fsync(fd) != 0)
      if (errno != EINTR) return std::unexpected(errno);
    return {};
  }

  Status sync_folder(const fs::path& folder) override {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    return sync_file(dir.get());
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
  }

  Status rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
    const int rc = flags == 0 ? ::renameat(from_dir, from, to_dir, to) : ::renameat2(from_dir, from, to_dir, to, flags);
    if (rc != 0) return std::unexpected(errno);
    return {};
  }
};

// The pointer is set up on first use, so os() also works while other static objects are still
// being constructed.
std::atomic<Os*>& installed() {
  static std::atomic<Os*> current{&system_os()};
  return current;
}

}  // namespace

Os& system_os() {
  static SystemOs os;
  return os;
}

Os& os() { return *installed().load(std::memory_order_acquire); }

// The exchange yields the instance it displaces, so guards can nest, provided they end in reverse
// order.
ScopedOs::ScopedOs(Os& replacement) : previous_(installed().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedOs::~ScopedOs() { installed().store(previous_, std::memory_order_release); }

std::optional<std::string> account_home() {
  auto entry = os().user_entry();
  if (!entry || !entry->home || entry->home->empty()) return std::nullopt;
  return entry->home;
}

std::expected<void, ReplaceError> atomic_replace(Fd temp, const fs::path& temp_path, const fs::path& target,
                                                 std::string_view bytes, FolderSync folder_sync) {
  auto fail = [&](int code) -> std::expected<void, ReplaceError> {
    temp.reset();
    ::unlink(temp_path.c_str());
    return std::unexpected(ReplaceError{code, false});
  };
  if (auto w = os().write_all(temp.get(), bytes); !w) return fail(w.error());
  // The bytes must be on disk before the rename, or a crash could leave target's name on
  // incomplete content.
  if (auto s = os().sync_file(temp.get()); !s) return fail(s.error());
  if (auto r = os().rename(temp_path, target); !r) return fail(r.error());
  temp.reset();
  if (folder_sync == FolderSync::by_caller) return {};
  // Without this the rename itself may be lost in a crash after success was reported.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // By now target already has the new bytes and temp_path no longer exists, so there is nothing to
  // unlink, and the error carries renamed = true.
  if (auto s = os().sync_folder(folder); !s) return std::unexpected(ReplaceError{s.error(), true});
  return {};
}

}  // namespace qv::sys
