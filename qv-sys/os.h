// qv::sys::Os — what the stores and runs take from the operating system:
// random bytes, the clocks, the account's home and the temporary folder, and
// the file steps durability rests on (write, truncate, sync, rename).
//
// os() is the process-wide instance; it is the system itself unless a test
// has put another in place with ScopedOs. Every step answers an errno value
// on failure and never throws. Interrupted calls are retried inside; nothing
// else is. Implementations must be safe to call from any thread.
//
// atomic_replace below is built from these steps, so a stand-in that fails one
// step fails it inside every store's atomic write as well.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv-sys/fd.h"

namespace qv::sys {

// An errno value, or kWroteNothing.
using Status = std::expected<void, int>;

// The failure of write_all when the system took none of the bytes; it is no
// errno (callers name it "failed to write whole buffer").
inline constexpr int kWroteNothing = 0;

// The password database's entry for the real user id.
struct UserEntry {
  std::string login;
  gid_t gid = 0;
  std::optional<std::string> home;  // absent when the entry names none
};

class Os {
 public:
  virtual ~Os() = default;

  // Fills out from the kernel's random source; blocks until it is seeded.
  virtual Status random_bytes(std::span<unsigned char> out) = 0;
  virtual std::chrono::system_clock::time_point wall_clock() = 0;
  virtual std::chrono::steady_clock::time_point monotonic_clock() = 0;

  // None when the database has no entry for the real user id.
  virtual std::optional<UserEntry> user_entry() = 0;
  // TMPDIR when it names a folder, else /tmp.
  virtual std::filesystem::path temp_folder() = 0;

  // All of bytes, through as many writes as it takes.
  virtual Status write_all(int fd, std::string_view bytes) = 0;
  // ftruncate: the file becomes size bytes long.
  virtual Status truncate(int fd, off_t size) = 0;
  // fsync: Linux has no F_FULLFSYNC, so this is its strongest flush. On a
  // folder's descriptor it makes the folder's entries durable.
  virtual Status sync_file(int fd) = 0;
  // Makes creations, removals and renames in the folder durable.
  virtual Status sync_folder(const std::filesystem::path& folder) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // renameat2 with RENAME_* flags, names relative to folder descriptors (or
  // AT_FDCWD); no flags is a plain renameat.
  virtual Status rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) = 0;
};

// The operating system itself.
Os& system_os();

// The instance every caller uses.
Os& os();

// Puts `replacement` in place of os() for the guard's life, process-wide, and
// the previous one back after. The replacement must outlive the guard.
class ScopedOs {
 public:
  explicit ScopedOs(Os& replacement);
  ~ScopedOs();
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  Os* previous_;
};

// The home folder of the real user's entry; none when it is missing or empty.
std::optional<std::string> account_home();

// Why atomic_replace failed: the failing step's errno (or kWroteNothing), and
// whether the rename had already happened (only the folder sync failed).
struct ReplaceError {
  int code = 0;
  bool renamed = false;
};

// Who makes a replacement's rename durable: the replacement itself, or the
// caller, with one sync of the folder after several of them.
enum class FolderSync { now, by_caller };

// Replaces target with bytes through `temp`, a new file open for writing in
// target's folder at temp_path: writes and syncs it, renames it over target,
// closes it and (unless the caller does) syncs the folder. When a step
// before the rename fails, the temporary is closed and removed.
std::expected<void, ReplaceError> atomic_replace(Fd temp, const std::filesystem::path& temp_path,
                                                 const std::filesystem::path& target, std::string_view bytes,
                                                 FolderSync folder_sync = FolderSync::now);

}  // namespace qv::sys
