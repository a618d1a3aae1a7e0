/*
 * Puts files under names that stand for their content, leaving alone those that already match.
 * Each new file is written under a temporary name in the same folder and renamed into place, so
 * readers of the final name see a whole file or none. Errors come back as errno values.
 */
#include "quorvel-engine/backtest/fwd_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/vault/private_write.h"
#include "qv-sys/os.h"

namespace qv::fwd_blobs {

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

std::string temp_name(const std::string& name) {
  // The process id keeps processes apart and the counter keeps calls within one process apart.
  return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
}

// No forward file is larger than a project's whole code copy.
constexpr std::size_t kReadCap = 64u << 20;

// A regular file whose content the name stands for is there already.
bool holds(const std::filesystem::path& path, const std::string& name, const Matches& matches) {
  struct stat st;
  // lstat looks at the entry itself, so a link under the name never counts as held.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto read = chain::read_capped(path, kReadCap);
  return read && *read && matches(name, **read);
}

int error_of(const JournalError& e) { return e.os_error() != 0 ? e.os_error() : EIO; }

std::expected<void, int> write_one(const std::filesystem::path& folder, const Named& file, const Matches& matches) {
  const std::filesystem::path target = folder / file.first;
  if (holds(target, file.first, matches)) return {};
  const std::filesystem::path temp = folder / temp_name(file.first);
  auto fail = [&](int err) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  if (auto w = vault::write_private(temp, file.second); !w) return fail(error_of(w.error()));
  // Syncing the folder on both sides of the rename makes the temporary entry durable first and the
  // final name after it.
  if (auto s = chain::sync_folder(folder); !s) return fail(error_of(s.error()));
  if (auto r = sys::os().rename(temp, target); !r) return fail(r.error());
  if (auto s = chain::sync_folder(folder); !s) return std::unexpected(error_of(s.error()));
  return {};
}

}  // namespace

std::expected<void, int> write_named(const std::filesystem::path& folder, const std::vector<Named>& files,
                                     const Matches& matches) {
  // EEXIST also covers a link or a plain file, so the lstat below decides.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  for (const Named& file : files)
    if (auto written = write_one(folder, file, matches); !written) return written;
  return {};
}

}  // namespace qv::fwd_blobs
