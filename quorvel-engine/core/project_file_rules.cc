/*
 * Decides whether a write would land in a folder kept for the engine or for git. Reserved folders
 * are compared by file identity, so another route to the same folder is recognised; reserved_ids
 * gathers the identities, and passes_reserved and the guard from reserved_check test folders
 * against them. Names are compared where identity does not serve: for git steps and for reserved
 * folders that do not exist yet.
 */
#include "quorvel-engine/core/project_file_rules.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_resolve.h"

namespace qv::files {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equals_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::optional<std::string> id_of(int fd) {
  auto meta = beneath::metadata_of(fd);
  if (!meta) return std::nullopt;
  return beneath::file_id(*meta);
}

std::optional<std::string> folder_id(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  sys::Fd held(fd);
  return id_of(fd);
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Folders that cannot be opened add nothing, so the list may be empty. Equal `base` and
// `vault_base` give one entry.
std::vector<std::string> reserved_ids(const std::string& root, const std::optional<std::filesystem::path>& base,
                                      const std::optional<std::filesystem::path>& vault_base) {
  std::vector<std::string> ids;
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd >= 0) {
    sys::Fd held(rfd);
    for (const char* name : {".quorvel", "exports", ".git"}) {
      auto fd = beneath::open_beneath(rfd, name, O_RDONLY | O_DIRECTORY, 0, true);
      if (!fd) continue;
      if (auto id = id_of(fd->get())) ids.push_back(*id);
    }
  }
  for (const auto& folder : {base, vault_base}) {
    if (!folder) continue;
    auto id = folder_id(folder->string());
    if (id && !contains(ids, *id)) ids.push_back(*id);
  }
  return ids;
}

beneath::Guard reserved_check(std::vector<std::string> ids) {
  return [ids = std::move(ids)](int folder) {
    auto id = id_of(folder);
    return id && contains(ids, *id);
  };
}

// Whole steps are compared, the last included: `a/.GIT` matches, `.gitignore` does not.
bool in_git_folder(std::string_view path) {
  for (const auto& name : beneath::name_steps(path))
    if (equals_nocase(name, ".git") || equals_nocase(name, "git~1")) return true;
  return false;
}

bool passes_reserved(const std::string& root, std::string_view path, const std::vector<std::string>& ids) {
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return false;
  sys::Fd cur(rfd);
  auto root_id = id_of(rfd);
  if (!root_id) return false;
  if (contains(ids, *root_id)) return true;
  auto names = beneath::name_steps(path);
  // The last step is the file itself and is not opened: for `a/b/x` the loop opens `a`, then `b`
  // inside it. Writing `i + 1` keeps the bound right for an empty list, where `size() - 1` would
  // wrap.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = beneath::open_beneath(cur.get(), names[i], O_RDONLY | O_DIRECTORY, 0, true);
    if (!next) return false;  // missing: the write will make it
    auto id = id_of(next->get());
    if (id && contains(ids, *id)) return true;
    cur = std::move(*next);
  }
  return false;
}

// Covers what passes_reserved cannot: a missing folder has no identity to compare.
bool makes_reserved_folder(const std::string& root, std::string_view path) {
  auto names = beneath::name_steps(path);
  if (names.size() < 2) return false;
  // Case is ignored because `Exports` and `exports` are one folder on a case-insensitive file
  // system.
  if (!equals_nocase(names[0], "exports") && !equals_nocase(names[0], ".quorvel")) return false;
  int rfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd < 0) return false;
  sys::Fd held(rfd);
  auto fd = beneath::open_beneath(rfd, names[0], O_RDONLY | O_DIRECTORY, 0, true);
  // Only a missing folder counts; one that exists is left to the identity checks.
  return !fd && fd.error().os_code == ENOENT;
}

}  // namespace qv::files
