/*
 * Makes, fills and clears away the private folders that check runs work in. RunFolder::create gets
 * a fresh folder and, once per process, sweeps old ones; fill then writes the code, the data and
 * the cache folder, and copy_in adds the replay weights. Writes start from the folder's open
 * descriptor and go down one name at a time without following links, while callers are given
 * paths. recheck ties the two together by confirming that the path still names the opened folder.
 */
#include "quorvel-engine/run/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/fs/beneath_resolve.h"
#include "qv-py/fs/beneath_write.h"
#include "qv-sys/os_error.h"

namespace qv::checks::truncate {

namespace {

namespace fs = std::filesystem;

// Marks a failure of the folder work itself, as distinct from CodeChanged, which fill_run_folder
// gives for a refused file name.
NotVerified machinery(std::string_view text) { return NotVerified::run_failed(text); }

// Makes each folder of `steps` in turn beneath `dir`, never through a link.
std::expected<sys::Fd, beneath::SysError> make_folders(int dir, const std::vector<std::string>& steps) {
  // Works on a duplicate, so moving down the steps never replaces or closes the caller's
  // descriptor. With no steps, the duplicate itself is the answer.
  auto at = beneath::dup_fd(dir);
  if (!at) return std::unexpected(at.error());
  sys::Fd current = std::move(*at);
  for (const std::string& name : steps) {
    // An existing name is expected, since lib/a.py and lib/b.py both ask for lib. If that name is
    // a link or a plain file, the open below fails.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(beneath::last_error());
    auto next = beneath::open_beneath(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, false);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

// Splits off the last name and makes the folders before it: "lib/x/util.py" makes lib, then x, and
// opens util.py inside x. An existing file is emptied and rewritten.
std::expected<void, beneath::SysError> write_file(int dir, std::string_view rel, std::string_view bytes) {
  std::vector<std::string> steps = beneath::name_steps(rel);
  if (steps.empty()) return std::unexpected(beneath::SysError::custom(beneath::ErrorKind::InvalidInput, "empty path"));
  const std::string leaf = steps.back();
  steps.pop_back();
  auto parent = make_folders(dir, steps);
  if (!parent) return std::unexpected(parent.error());
  auto file = beneath::open_beneath(parent->get(), leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, false);
  if (!file) return std::unexpected(file.error());
  return beneath::write_all(file->get(), bytes);
}

// False whenever there is doubt, since a true answer leads to deletion: a failed stat, a link,
// another owner or a modification time in the future all keep the entry. With an age of 21,600 and
// a clock at 100,000, a folder changed at 78,399 is old and one changed at 80,000 is not.
bool old_check_folder(int base, const std::string& name, uid_t owner, std::chrono::seconds age) {
  struct stat st {};
  if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != owner) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto modified = std::chrono::seconds(st.st_mtim.tv_sec);
  return modified <= now && now - modified > age;
}

}  // namespace

void sweep_stale_checks(const fs::path& base, std::string_view keep, std::chrono::seconds age) {
  sys::Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return;
  struct stat own {};
  // The owner of the base decides whose folders may go; entries belonging to another user are
  // left.
  if (::fstat(dir.get(), &own) != 0) return;
  auto names = rundir::names(dir.get());
  if (!names) return;
  for (const std::string& name : *names) {
    if (name.size() < 6 || !name.starts_with("check-") || name == keep) continue;
    if (!old_check_folder(dir.get(), name, own.st_uid, age)) continue;
    // A fresh error code for each folder, never looked at, so one that cannot be removed does not
    // stop the sweep.
    std::error_code ec;
    // remove_all does not follow links inside the folder.
    fs::remove_all(base / name, ec);
  }
}

std::expected<RunFolder, NotVerified> RunFolder::create() {
  auto base = rundir::PrivateDir::global();
  if (!base) return std::unexpected(machinery(base.error().text()));
  auto made = (*base)->make(rundir::Kind::Check);
  if (!made) return std::unexpected(machinery(made.error().text()));
  static std::once_flag swept;
  // Runs after make, so the new folder's name can be kept, and before the return moves made away.
  // A create that failed earlier never gets here, so the sweep waits for the first success.
  std::call_once(swept, [&] { sweep_stale_checks((*base)->path(), made->name(), kStaleCheckAge); });
  return RunFolder(std::move(*made));
}

std::expected<void, NotVerified> fill_run_folder(const rundir::RunDir& dir, const std::vector<CodeView>& files,
                                                 std::string_view data) {
  for (const auto& [rel, bytes] : files) {
    if (!beneath::check_name(rel)) return std::unexpected(NotVerified::of(NotVerified::Kind::CodeChanged));
    if (auto w = write_file(dir.fd(), rel, bytes); !w) return std::unexpected(machinery(w.error().text()));
  }
  // Written after the code, so a code file with this same name would be overwritten by the data.
  if (auto w = write_file(dir.fd(), "data.arrow", data); !w) return std::unexpected(machinery(w.error().text()));
  // Must match RunFolder::cache_dir, which builds the same two names into a path.
  if (auto c = make_folders(dir.fd(), {".quorvel", "cache"}); !c) return std::unexpected(machinery(c.error().text()));
  // Comes last, so a folder swapped during the writes is reported and not used. Files already
  // written stay in place on any failure.
  if (auto r = dir.recheck(); !r) return std::unexpected(machinery(r.error().text()));
  return {};
}

std::expected<void, NotVerified> RunFolder::fill(const std::vector<CodeView>& files, std::string_view data) {
  return fill_run_folder(dir_, files, data);
}

std::expected<fs::path, NotVerified> RunFolder::copy_in(const fs::path& source) {
  // The copy is written through the descriptor but answered as a path, so the two must name the
  // same folder.
  if (auto r = recheck(); !r) return std::unexpected(r.error());
  auto in = beneath::open_file_no_wait(source.string());
  if (!in) return std::unexpected(machinery(in.error().text()));
  auto out = beneath::open_beneath(dir_.fd(), "replay-weights.arrow", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, false);
  if (!out) return std::unexpected(machinery(out.error().text()));
  char buffer[8192];
  for (;;) {
    // 20,000 bytes arrive as, say, 8,192, 8,192 and 3,616, then 0 ends the loop. Short reads are
    // fine, as only the n bytes read are written, and an interrupted read is tried again.
    const ssize_t n = ::read(in->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(machinery(beneath::last_error().text()));
    if (n == 0) break;
    if (auto w = beneath::write_all(out->get(), std::string_view(buffer, static_cast<std::size_t>(n))); !w)
      return std::unexpected(machinery(w.error().text()));
  }
  return dir_.path() / "replay-weights.arrow";
}

std::expected<void, NotVerified> RunFolder::recheck() const {
  if (auto r = dir_.recheck(); !r) return std::unexpected(machinery(r.error().text()));
  return {};
}

}  // namespace qv::checks::truncate
