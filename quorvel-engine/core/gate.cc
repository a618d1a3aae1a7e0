/*
 * Holds the checks and file helpers that request handlers share, and hands out the slots of
 * strategy runs. A project file is read in two steps: open_once refuses secret names, opens
 * without following links and checks the size, then read_opened reads the bytes and hashes them.
 * stored_rel walks a path folder by folder to find its spelling on disk. Failures come back as
 * RpcError values that name the path or the limit concerned.
 */
#include "quorvel-engine/core/gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "quorvel-engine/core/project_files.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"

namespace qv::gate {

namespace {

constexpr size_t kMaxListed = 20'000;

RpcError bad_name(std::string_view path, std::string_view why) {
  return RpcError::with_path(code::invalid_params, "bad_name", fmt::format("{}: {}", path, why), path);
}

RpcError too_large(std::string_view path, uint64_t cap) {
  RpcError e = RpcError::with_path(code::project_io, "too_large", fmt::format("{} is larger than {} bytes", path, cap), path);
  e.data.push_back("limit", cap);
  return e;
}

// The last component when it is a plain name (not `.`, `..` or the root).
std::optional<std::string_view> file_name(std::string_view path) {
  // Strips trailing slashes and `.` parts first, so that they cannot hide the name: `a/.env/./` is
  // cut to `a/.env/.`, then to `a/.env`, and gives `.env`. The root is cut down to nothing and has
  // no name.
  while (!path.empty()) {
    size_t slash = path.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      path = path.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_hex32(std::string_view id, std::string_view member) {
  if (sys::is_lower_hex(id, 32)) return {};
  return std::unexpected(invalid_params(std::string(member) + " must be 32 lowercase hex digits"));
}

Result<void> check_run_id(std::string_view run_id) { return check_hex32(run_id, "run_id"); }

Result<void> refuse_env_name(std::string_view path) {
  auto name = file_name(path);
  // Passing only means that this rule does not apply: a path without a plain last name, or with
  // one that is not UTF-8, passes too.
  if (!name || !sys::is_utf8(*name) || !beneath::is_env_file_name(*name)) return {};
  return std::unexpected(RpcError::with_data(
      fmt::format("{} is a .env file, which holds secrets: Quorvel does not read it", path),
      json::Object{{"kind", "secret_file"}, {"path", std::string(path)}}));
}

Result<std::filesystem::path> anchor_or_refuse(const core::Engine& engine) {
  if (engine.anchors_dir) return *engine.anchors_dir;
  return std::unexpected(RpcError::make(
      code::trial_count_unverified, "trial_count_unverified",
      "trial count unverified: Quorvel cannot find or create its anchor folder in your user config folder, so it "
      "cannot check that the journal was not cut"));
}

Result<beneath::Opened> open_once(const std::string& root, std::string_view path, uint64_t cap) {
  // The name is checked before the open, so a refused file is not even opened.
  if (auto ok = refuse_env_name(path); !ok) return std::unexpected(ok.error());
  auto opened = beneath::open_read_nofollow(root, path);
  if (!opened) {
    const auto& e = opened.error();
    if (e.kind == beneath::OpenError::Kind::NotFile)
      return std::unexpected(
          RpcError::with_path(code::invalid_params, "not_a_file", fmt::format("not a plain file: {}", path), path));
    if (e.is_not_found())
      return std::unexpected(
          RpcError::with_path(code::invalid_params, "not_found", fmt::format("file not found: {}", path), path));
    return std::unexpected(files::read_error(path, e));
  }
  // Refuses by the size known at opening, before a byte is read. read_opened checks again, since
  // the file can grow in between.
  if (opened->meta.size > cap) return std::unexpected(too_large(path, cap));
  return std::move(*opened);
}

Result<ReadOnce> read_opened(const beneath::Opened& opened, std::string_view path, uint64_t cap) {
  // One byte past the cap tells a file that just fits from a larger one: with a cap of 10, up to
  // 11 bytes are read and 11 are refused. UINT64_MAX is passed as it is because adding one would
  // wrap to 0.
  auto bytes = beneath::read_up_to(opened.file.get(), cap == UINT64_MAX ? cap : cap + 1);
  if (!bytes) return std::unexpected(files::io_error(path, "cannot read", bytes.error().text()));
  if (bytes->size() > cap) return std::unexpected(too_large(path, cap));
  std::string sha = sys::sha256_hex(*bytes);
  return ReadOnce{std::move(*bytes), std::move(sha)};
}

Result<ReadOnce> read_once(const std::string& root, std::string_view path, uint64_t cap) {
  auto opened = open_once(root, path, cap);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read_opened(*opened, path, cap);
}

// For each part of the path, takes the identity of the file it leads to, then lists the folder for
// the entry with that identity and uses that entry's spelling. `cur` is the folder reached so far.
Result<std::string> stored_rel(const std::string& root, std::string_view path) {
  if (auto ok = beneath::check_name(path); !ok) return std::unexpected(files::open_error(path, ok.error()));
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return std::unexpected(files::io_error(path, "cannot open", beneath::last_error().text()));
  sys::Fd cur(rfd);
  auto names = beneath::name_steps(path);
  if (names.empty()) return std::unexpected(bad_name(path, "names no file"));
  std::string result;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    struct stat st;
    if (last) {
      // The last part is only looked up, not opened, so it may be a plain file. Flags of 0 follow
      // a link to its target.
      if (fstatat(cur.get(), names[i].c_str(), &st, 0) != 0)
        return std::unexpected(files::io_error(path, "cannot open", beneath::last_error().text()));
    } else {
      int fd = openat(cur.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(files::io_error(path, "cannot open", beneath::last_error().text()));
      sys::Fd folder(fd);
      if (fstat(fd, &st) != 0)
        return std::unexpected(files::io_error(path, "cannot open", beneath::last_error().text()));
    }
    const std::string want = beneath::file_id(beneath::Metadata::of(st));

    // closedir closes the descriptor it was given, so the listing runs on a duplicate and `cur`
    // stays usable for the lookups below.
    int lfd = fcntl(cur.get(), F_DUPFD_CLOEXEC, 3);
    DIR* dir = lfd >= 0 ? fdopendir(lfd) : nullptr;
    if (!dir) {
      // The error is saved before close can overwrite errno. A failed fdopendir leaves the
      // descriptor with the caller, hence the close.
      auto err = beneath::last_error();
      if (lfd >= 0) close(lfd);
      return std::unexpected(files::io_error(path, "cannot list", err.text()));
    }
    std::optional<std::string> taken, remembered;
    size_t listed = 0;
    while (struct dirent* e = readdir(dir)) {
      std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      // Bounds the work in a huge folder: the 20,001st entry ends the search with a refusal.
      if (++listed > kMaxListed) {
        closedir(dir);
        return std::unexpected(bad_name(path, "the folder has too many entries to check the name"));
      }
      struct stat est;
      // Entries are looked up without following links, so a link has its own identity and does not
      // match its target's. If `a` links to `b` in the same folder, asking for `a` gives `b`; if
      // the target lies elsewhere, its name is usually not found here.
      if (!sys::is_utf8(entry) || fstatat(cur.get(), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (beneath::file_id(beneath::Metadata::of(est)) != want) continue;
      // The spelling asked for wins when it exists. Otherwise the first entry with the same
      // identity stands, such as `Src` for `src` where the file system ignores case.
      if (entry == names[i]) {
        taken = std::string(entry);
        break;
      }
      if (!remembered) remembered = std::string(entry);
    }
    closedir(dir);
    if (!taken) taken = remembered;
    if (!taken) return std::unexpected(bad_name(path, "not found in its folder"));
    if (!result.empty()) result += '/';
    result += *taken;
    if (!last) {
      int next = openat(cur.get(), taken->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return std::unexpected(files::io_error(path, "cannot open", beneath::last_error().text()));
      cur = sys::Fd(next);
    }
  }
  return result;
}

}  // namespace qv::gate

namespace qv::core {

// Agent callers need both slots, so they can hold at most 2 of the 4 Python slots, while the user
// needs just a Python slot. A full gate answers busy at once instead of queueing.
Result<RunSlots> run_permits(Engine& engine, trust::Caller caller) {
  std::optional<sys::Semaphore::Permit> agent;
  if (caller != trust::Caller::user) {
    agent = engine.agent_slots.try_acquire();
    if (!agent) {
      // The 2 here and the 4 below repeat the sizes of agent_slots and python_slots in Engine, so
      // they must change together.
      RpcError e = RpcError::make(code::busy, "busy", "2 agent runs are already running; wait for one to finish");
      e.data.push_back("limit", 2);
      return std::unexpected(e);
    }
  }
  auto python = engine.python_slots.try_acquire();
  if (!python) {
    agent.reset();
    RpcError e = RpcError::make(code::busy, "busy", "4 Python runs are already running; wait for one to finish");
    e.data.push_back("limit", 4);
    return std::unexpected(e);
  }
  return RunSlots{std::move(agent), std::move(*python)};
}

}  // namespace qv::core
