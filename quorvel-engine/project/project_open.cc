/*
 * Opens a folder as the engine's current project and binds later requests to it. project_open
 * resolves the path, refuses unsuitable folders, sets up `.quorvel`, obtains the id, sweeps
 * leftovers and pins the root, and only then replaces engine.project, so a failed open leaves the
 * earlier project current. That field is shared between requests and guarded by project_lock;
 * current_project and project_for hand out copies of it. The runtime helpers detect Python folders
 * that lie inside a project and word the refusal.
 */
#include "quorvel-engine/project/project_open.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "qv-py/fs/beneath_read.h"
#include "qv-sys/os_error.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/core/leftovers.h"
#include "quorvel-engine/project/checkpoint_table.h"
#include "quorvel-engine/project/path_compare.h"
#include "quorvel-engine/project/project_id.h"
#include "quorvel-engine/project/temp_sweep.h"

namespace qv::methods {

namespace fs = std::filesystem;

namespace {

// Resolves links, `.` and `..`. The path must exist; on failure errno is left set for the caller's
// message.
std::optional<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool inside_engine_folders(const core::Engine& engine, const std::string& real) {
  auto base = anchor::base_dir();
  for (const auto& folder : {engine.cut_key_base, base, anchor::vault_base()})
    if (folder && path_within(real, folder->string())) return true;
  return false;
}

// Both spellings count, because an interpreter is often a link. With /p/venv/bin/python linking to
// /usr/bin/python3, project /p is caught by the first test; a link outside that leads into /p is
// caught by the second. If resolving fails, the path as given serves for both.
bool holds_python(const core::Engine& engine, const std::string& real) {
  const fs::path* python = engine.python_choice.interpreter();
  if (!python) return false;
  std::string resolved = real_path(python->string()).value_or(python->string());
  return path_within(python->string(), real) || path_within(resolved, real);
}

Result<void> make_folder(const std::string& folder, const std::string& given) {
  // EEXIST is accepted even when the name belongs to a file or a link; check_plain_folder tells
  // those apart afterwards.
  if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return std::unexpected(
      RpcError::with_path(code::project_io, "io_error", fmt::format("cannot create {}: {}", folder, sys::os_error_text_unnumbered(errno)), given));
}

Result<void> check_plain_folder(const std::string& folder) {
  struct stat st;
  // lstat sees a link itself, so even a link to a folder is refused. A failing lstat passes, which
  // lets `exports` be absent.
  if (lstat(folder.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  return std::unexpected(RpcError::with_data(fmt::format("{} must be a plain folder (not a link or a file)", folder),
                                             json::Object{{"kind", "symlink"}, {"path", folder}}));
}

}  // namespace

Result<> project_open(core::Engine& engine, const OpenParams& params) {
  const std::string& given = params.path;
  // The test for empty has to come first, since front() on an empty string is undefined.
  if (given.empty() || given.front() != '/')
    return std::unexpected(invalid_params(fmt::format("path must be absolute: {}", given)));
  auto real = real_path(given);
  if (!real) return std::unexpected(files::io_error(given, "cannot open", sys::os_error_text_unnumbered(errno)));
  struct stat st;
  if (stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(invalid_params(fmt::format("not a folder: {}", *real)));
  if (inside_engine_folders(engine, *real))
    return std::unexpected(RpcError::with_path(code::invalid_params, "engine_owned",
                                     "this folder holds Quorvel's own trial records and cannot be a project", given));
  if (holds_python(engine, *real))
    return std::unexpected(RpcError::with_path(code::invalid_params, "python_in_project",
                                     "this folder holds the Python Quorvel runs, so it cannot be a project", given));

  const std::string quorvel_dir = *real + "/.quorvel";
  const std::string cache_dir = quorvel_dir + "/cache";
  // Has to be sampled before make_folder, which reports success for a new folder and an existing
  // one alike.
  bool created = stat(quorvel_dir.c_str(), &st) != 0;
  for (const auto& folder : {quorvel_dir, cache_dir})
    if (auto ok = make_folder(folder, given); !ok) return std::unexpected(ok.error());
  // `exports` is checked here but not created.
  for (const auto& folder : {quorvel_dir, cache_dir, *real + "/exports"})
    if (auto ok = check_plain_folder(folder); !ok) return std::unexpected(ok.error());

  auto id = tier::project_id(*real);
  if (!id) {
    const auto& e = id.error();
    if (e.not_plain)
      return std::unexpected(RpcError::with_data(e.message, json::Object{{"kind", "symlink"}, {"path", e.path}}));
    return std::unexpected(RpcError::with_path(code::project_io, "io_error", e.message, e.path));
  }
  // Staged transactions outlive an open, as the table is not cleared here, so the temporaries they
  // still need are passed along to be spared.
  sweep_temps(*real, checkpoint::temps_in_use(*engine.checkpoints));
  leftovers::sweep_project(*real);
  auto pin = checkpoint::pin_root(*real);
  if (!pin) return std::unexpected(pin.error());

  {
    // The slow file work is done by now, and the lock covers just the swap.
    std::lock_guard lock(engine.project_lock);
    engine.project = core::Project{*real, cache_dir, *pin};
  }
  return json::Object{{"path", *real},
                      {"quorvel_dir", quorvel_dir},
                      {"cache_dir", cache_dir},
                      {"created", created},
                      {"project_id", *id}};
}

Result<core::Project> current_project(core::Engine& engine) {
  std::lock_guard lock(engine.project_lock);
  if (!engine.project)
    return std::unexpected(RpcError::make(code::project_state, "no_project", "open a project first (project.open)"));
  return *engine.project;
}

// Without a root, whatever project is open will do. With one, the comparison goes by names, so
// "/p/" matches an open "/p". The copy returned may be outdated as soon as another project is
// opened.
Result<core::Project> project_for(core::Engine& engine, const std::optional<std::string>& root) {
  auto project = current_project(engine);
  if (!project) return project;
  if (root && !same_path(*root, project->root))
    return std::unexpected(RpcError::with_path(code::project_state, "project_changed",
                                     fmt::format("another project is open now ({}), not {}", project->root, *root),
                                     project->root));
  return project;
}

// Only the folders are resolved here, so root must already be a real path, as project_open stores
// it. Folders that cannot be resolved are skipped, home is tried first, and the hit is returned in
// its given spelling, not the resolved one.
std::optional<fs::path> runtime_inside(const std::string& root, const fs::path& home,
                                       const std::vector<fs::path>& site_dirs) {
  std::vector<fs::path> folders{home};
  folders.insert(folders.end(), site_dirs.begin(), site_dirs.end());
  for (const auto& folder : folders) {
    auto real = real_path(folder.string());
    if (real && path_within(*real, root)) return folder;
  }
  return std::nullopt;
}

RpcError runtime_in_project(const fs::path& folder) {
  RpcError e = RpcError::make(code::invalid_params, "runtime_in_project",
                              "Python's own folder " + folder.string() +
                                  " is inside this project, so files there cannot be checked before a run");
  e.data.push_back("path", folder.string());
  return e;
}

}  // namespace qv::methods

namespace qv::checkpoint {

Result<std::string> pin_root(const std::string& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(files::io_error(root, "cannot open", beneath::last_error().text()));
  sys::Fd held(fd);
  // The id is read from the open descriptor and not by path again, so it belongs to the very
  // folder that was opened, even if the path is renamed in between.
  auto meta = beneath::metadata_of(fd);
  if (!meta) return std::unexpected(files::io_error(root, "cannot open", meta.error().text()));
  return beneath::file_id(*meta);
}

}  // namespace qv::checkpoint
