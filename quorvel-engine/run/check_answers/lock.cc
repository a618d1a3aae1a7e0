/*
 * Takes an exclusive flock on a file in the store's folder, creating both when missing. Lock::take
 * prepares the folder, opens the file and polls until it has the lock or the deadline passes; the
 * Lock it returns owns the open file, and release gives both up.
 */
#include "quorvel-engine/run/check_answers/lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "qv-journal/store/chain_files.h"
#include "quorvel-engine/run/check_answers/files.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"

namespace qv::check_answers {

namespace {

constexpr std::chrono::milliseconds kRetry{50};

using sys::os_error_text;

// Each missing level is made owner-only; existing ones are left as they are.
std::expected<void, StoreError> make_folder(const std::filesystem::path& folder) {
  std::filesystem::path level;
  for (const auto& part : folder) {
    level /= part;
    // mkdir reports EEXIST for a plain file as well, so whether the path is a folder is settled by
    // the stat after the loop.
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(StoreError::unusable(path_error(folder, os_error_text(errno))));
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    return std::unexpected(StoreError::unusable(path_error(folder, os_error_text(errno))));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(StoreError::unusable(path_error(folder, os_error_text(ENOTDIR))));
  return {};
}

}  // namespace

std::expected<Lock, StoreError> Lock::take(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
  const auto path = folder / kLockFile;
  auto opened = chain::open_regular(path, chain::OpenMode::ReadWriteCreate, true, chain::kPrivateFile);
  if (!opened) return std::unexpected(StoreError::unusable(path_error(path, opened.error().display())));
  sys::Fd file = std::move(**opened);

  const auto deadline = sys::os().monotonic_clock() + wait;
  for (;;) {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which leaves the waiting to this
    // loop and its deadline.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return Lock(std::move(file));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(StoreError::unusable(path_error(path, os_error_text(errno))));
    // Checked after a failed try, so a wait of 0 still gets an attempt. With 120 ms the tries fall
    // at about 0, 50, 100 and 150 ms, and the last one answers Busy.
    if (sys::os().monotonic_clock() >= deadline) return std::unexpected(StoreError::busy());
    std::this_thread::sleep_for(kRetry);
  }
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up first; assigning an object to itself would lose its lock
    // here, hence the test above.
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

Lock::~Lock() { release(); }

void Lock::release() noexcept {
  if (!file_) return;
  // An unlock failure changes nothing: closing the file drops the lock too.
  (void)::flock(file_.get(), LOCK_UN);
  file_.reset();
}

}  // namespace qv::check_answers
