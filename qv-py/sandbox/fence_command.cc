#include "qv-py/sandbox/fence_command.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "qv-sys/utf8.h"


namespace qv::sandbox {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// Whether `inner` is `outer` or lies beneath it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

std::string holds_message(const fs::path& root, const fs::path& denied) {
  return root.string() + " holds " + denied.string() + ", which a sandboxed run must not read, so the run was refused";
}

struct Roots {
  std::vector<fs::path> read;  // resolved, in order, without repeats
  std::vector<std::pair<std::string, std::string>> links;  // system paths that are links: (target, path)
};

void add_root(Roots& roots, const fs::path& candidate) {
  auto real = resolved(candidate);
  if (!real) return;  // a folder that does not exist is left out without a word
  if (std::find(roots.read.begin(), roots.read.end(), *real) == roots.read.end()) roots.read.push_back(*real);
}

Roots read_roots(const FenceInputs& in) {
  Roots roots;
  add_root(roots, in.runtime_home);
  for (const std::string& site : in.site_dirs) add_root(roots, site);
  add_root(roots, in.modules_dir);
  // The worker takes its prefix from the environment's pyvenv.cfg there and
  // reads its bytecode from the tree there.
  if (in.runtime_folder) add_root(roots, *in.runtime_folder);
  for (const std::string& path : in.further_read) add_root(roots, path);
  fs::path worker_dir = fs::path(in.worker.program).parent_path();
  if (!worker_dir.empty()) add_root(roots, worker_dir);
  for (const std::string& root : system_read_roots()) {
    add_root(roots, root);
    std::error_code ec;
    if (fs::is_symlink(root, ec)) {
      fs::path target = fs::read_symlink(root, ec);
      if (!ec && resolved(root)) roots.links.emplace_back(target.string(), root);
    }
  }
  return roots;
}

// Step by step: a root that holds a forbidden folder, then one that is too wide.
std::optional<std::string> check_roots(const std::vector<fs::path>& roots, const FenceInputs& in) {
  std::vector<fs::path> denied;
  for (const std::string& path : in.deny_read) denied.push_back(resolved(path).value_or(fs::path(path)));
  std::optional<fs::path> home;
  if (in.home && !in.home->empty()) home = resolved(*in.home).value_or(fs::path(*in.home));
  for (const fs::path& root : roots) {
    for (const fs::path& deny : denied)
      if (within(deny, root)) return holds_message(root, deny);
    if (within(root, "/usr")) continue;
    if (root == root.root_path() || (home && within(*home, root)))
      return root.string() +
             " is too wide a folder to let a sandboxed run read (it is /, your home folder, or holds it), so the run "
             "was refused";
  }
  return std::nullopt;
}

std::vector<std::string> bwrap_args(const Roots& roots, const fs::path& run_dir, const fs::path& modules,
                                    const FenceInputs& in) {
  // The user namespace's CAP_SYS_ADMIN lets the worker mount its run folder
  // noexec; it drops every capability before it reads its request's code.
  std::vector<std::string> args = {"--unshare-all", "--unshare-user", "--die-with-parent", "--new-session",
                                   "--cap-add",     "CAP_SYS_ADMIN",  "--proc",            "/proc",
                                   "--dev",         "/dev"};
  for (const fs::path& root : roots.read) args.insert(args.end(), {"--ro-bind", root.string(), root.string()});
  for (const auto& [target, path] : roots.links) args.insert(args.end(), {"--symlink", target, path});
  if (in.data_file) args.insert(args.end(), {"--ro-bind", *in.data_file, *in.data_file});
  args.insert(args.end(), {"--bind", run_dir.string(), run_dir.string(), "--chdir", modules.string(), "--",
                           in.worker.program});
  args.insert(args.end(), in.worker.args.begin(), in.worker.args.end());
  return args;
}

}  // namespace

const std::vector<std::string>& system_read_roots() {
  static const std::vector<std::string> roots = {"/usr/lib", "/usr/lib64", "/lib", "/lib64",
                                                 "/usr/share/zoneinfo", "/usr/share/locale", "/etc/localtime"};
  return roots;
}

std::expected<FencedCommand, std::string> fence_command(const FenceInputs& in, const SandboxBackend& backend) {
  Roots roots = read_roots(in);
  if (auto refused = check_roots(roots.read, in)) return std::unexpected(*refused);
  auto run_dir = resolved(in.run_dir);
  if (!run_dir) return std::unexpected("the run folder " + in.run_dir + " is missing, so the run was refused");
  // The one folder a run writes must not hold what it may not read either.
  FenceInputs deny_only;
  deny_only.deny_read = in.deny_read;
  if (auto refused = check_roots({*run_dir}, deny_only)) return std::unexpected(*refused);

  // The request carries its paths as JSON text.
  std::vector<std::string> carried = {run_dir->string(), in.modules_dir};
  for (const fs::path& root : roots.read) carried.push_back(root.string());
  for (const std::string& path : carried)
    if (!sys::is_utf8(path)) return std::unexpected(sys::lossy_utf8(path, sys::Replace::each_byte) + " is not UTF-8, so the run was refused");

  // Inside bubblewrap only the resolved folders exist, so the worker is told
  // about its folders in that form.
  fs::path modules = resolved(in.modules_dir).value_or(fs::path(in.modules_dir));
  std::string run = run_dir->string();
  std::string pycache = in.pycache_prefix;
  if (fs::path given = in.run_dir; within(fs::path(pycache), given))
    pycache = (*run_dir / fs::path(pycache).lexically_relative(given)).lexically_normal().string();

  FencedCommand command;
  command.request.write = {run};
  for (const fs::path& root : roots.read) command.request.read.push_back(root.string());
  command.request.require_landlock = true;
  command.request.probe = in.probe;
  command.request.modules = modules.string();
  command.env = {{"PYTHONHOME", in.runtime_home},
                 {"PYTHONNOUSERSITE", "1"},
                 {"PYTHONDONTWRITEBYTECODE", "1"},
                 {"PYTHONPYCACHEPREFIX", pycache},
                 {"PYTHONUNBUFFERED", "1"},
                 {"PYTHONFAULTHANDLER", "1"},
                 {"HOME", run},
                 {"TMPDIR", run},
                 {"LANG", "C.UTF-8"},
                 {"PATH", "/usr/bin:/bin"},
                 // One thread per numeric library, as in an unfenced run.
                 {"OMP_NUM_THREADS", "1"},
                 {"OPENBLAS_NUM_THREADS", "1"},
                 {"MKL_NUM_THREADS", "1"}};
  command.cwd = modules.string();
  if (backend.kind == SandboxBackend::Kind::Bwrap) {
    command.program = backend.program;
    command.args = bwrap_args(roots, *run_dir, modules, in);
  } else {
    command.program = in.worker.program;
    command.args = in.worker.args;
    command.keeps_mount_right = true;
  }
  return command;
}

}  // namespace qv::sandbox
