/*
 * Makes paths absolute, resolves them and compares them. Comparisons work on the parts given by
 * components, so doubled slashes, "." and a trailing slash make no difference. canonical and
 * resolve ask the file system and follow links, while lexical works on the text alone once
 * absolute has added the current folder.
 */
#include "qv-py/audit/paths.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace qv::audit {

namespace {

std::optional<std::string> current_folder() {
  // Given a null buffer, getcwd allocates one of the needed size, which must be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

std::string absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  auto cwd = current_folder();
  if (!cwd) return std::string(path);
  std::string out = *cwd;
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

namespace {

std::string join(std::string base, std::string_view name) {
  if (base.empty() || base.back() != '/') base += '/';
  base += name;
  return base;
}

void drop_last(std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return;
  // The root's slash is kept: "/a/b" becomes "/a", but "/a" becomes "/".
  path.erase(slash == 0 ? 1 : slash);
}

}  // namespace

std::optional<std::string> canonical(std::string_view path) {
  std::string owned(path);
  char buffer[PATH_MAX];
  // realpath fails when any part of the path is missing, so no result often just means a file not
  // yet made.
  if (!realpath(owned.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

// The parts are views into the argument and must not outlive its text. ".." is kept as a part:
// "/a/./b//../c" gives a, b, "..", c.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(i, next - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = next + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  bool a_root = !a.empty() && a.front() == '/';
  bool b_root = !b.empty() && b.front() == '/';
  return a_root == b_root && components(a) == components(b);
}

// Whole parts are compared, so "/ab" is not under "/a". A path counts as under itself, and an
// absolute path is never under a relative folder.
bool under(std::string_view path, std::string_view folder) {
  bool p_root = !path.empty() && path.front() == '/';
  bool f_root = !folder.empty() && folder.front() == '/';
  if (p_root != f_root) return false;
  auto p = components(path);
  auto f = components(folder);
  if (f.size() > p.size()) return false;
  for (size_t i = 0; i < f.size(); ++i)
    if (p[i] != f[i]) return false;
  return true;
}

bool under_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const auto& folder : folders)
    if (under(path, folder)) return true;
  return false;
}

std::optional<std::string> relative_to(std::string_view path, std::string_view folder) {
  if (!under(path, folder)) return std::nullopt;
  auto p = components(path);
  size_t skip = components(folder).size();
  std::string out;
  for (size_t i = skip; i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  // Empty when both name the same path, which differs from no result, given when the path is not
  // under the folder.
  return out;
}

std::string resolve(std::string_view path) {
  const std::string start = absolute(path);
  std::string current = start;
  std::vector<std::string> kept;  // removed components, last removed at the back
  while (true) {
    if (auto found = canonical(current)) {
      std::string out = *found;
      // Puts the missing tail back, outermost part first. If only "/tmp" exists, "/tmp/x/y" leaves
      // kept as y, x and is rebuilt as "/tmp/x", then "/tmp/x/y".
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (*it == "..")
          drop_last(out);
        else
          out = join(std::move(out), *it);
      }
      return out;
    }
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    auto slash = current.find_last_of('/');
    // Nothing is left to remove, so the absolute form is returned unresolved. Each pass otherwise
    // shortens current, which ends the loop.
    if (slash == std::string::npos || current == "/") return start;
    std::string last = current.substr(slash + 1);
    current.erase(slash == 0 ? 1 : slash);
    if (last != "." && !last.empty()) kept.push_back(std::move(last));
  }
}

std::vector<std::string> both_forms(std::string_view path) {
  std::vector<std::string> out{std::string(path)};
  if (auto found = canonical(path); found && !same_path(*found, path)) out.push_back(*found);
  return out;
}

}  // namespace qv::audit

namespace qv::gate {

std::string lexical(std::string_view path) {
  const std::string abs = audit::absolute(path);
  const bool rooted = !abs.empty() && abs.front() == '/';
  std::vector<std::string_view> kept;
  for (auto part : audit::components(abs)) {
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, so "/a/../../b" gives "/b".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace qv::gate
