/*
 * Loads a project's Python files into memory under limits on file count, file size and total
 * bytes. ProjectCode::read takes the strategy file first and compares its hash, then adds either
 * the pinned files or those walk_py lists, each read through read_code. Adder leaves out paths
 * already held and keeps the limits, so the strategy file stays the first entry.
 */
#include "quorvel-engine/checks/project_code.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-sys/same_hex.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"

namespace qv::checks::truncate {

namespace {

NotVerified code_changed() { return NotVerified::of(NotVerified::Kind::CodeChanged); }

NotVerified too_many() {
  return NotVerified::not_prepared("the project has too many Python files to copy into a check run");
}

// Paths compared step by step, so "a//b.py" and "a/b.py" are one file.
bool same_path(std::string_view a, std::string_view b) { return beneath::name_steps(a) == beneath::name_steps(b); }

class Adder {
 public:
  explicit Adder(ProjectCode& code) : code_(code) {}
  // A path already held succeeds without being stored or counted: the strategy file, met again
  // among the pins or in the walk, keeps the bytes that were hashed. With 2000 entries held, one
  // more new path is refused.
  std::expected<void, NotVerified> add(std::string path, std::string bytes) {
    for (const auto& [have, _] : code_.entries)
      if (same_path(have, path)) return {};
    total_ += bytes.size();
    if (code_.entries.size() >= kMaxCodeFiles || total_ > kMaxCodeBytes) return std::unexpected(too_many());
    code_.entries.emplace_back(std::move(path), std::move(bytes));
    return {};
  }

 private:
  ProjectCode& code_;
  std::uint64_t total_ = 0;
};

}  // namespace

std::expected<std::string, NotVerified> read_code(const std::string& root, std::string_view rel) {
  auto opened = beneath::open_read_nofollow(root, rel);
  if (!opened || opened->meta.size > kMaxCodeFileBytes) return std::unexpected(code_changed());
  // Asks for one byte above the limit, so a file that grew after its size was taken shows up as
  // too large and is refused instead of being cut short.
  auto bytes = beneath::read_up_to(opened->file.get(), kMaxCodeFileBytes + 1);
  if (!bytes || bytes->size() > kMaxCodeFileBytes) return std::unexpected(code_changed());
  return std::move(*bytes);
}

std::expected<void, NotVerified> walk_py(const std::string& root, const std::string& folder,
                                         std::vector<std::string>& out) {
  const std::string path = folder.empty() ? root : root + "/" + folder;
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened adds nothing and is no error; only too many files end the walk
  // with one.
  if (!dir) return {};
  // Names are gathered and the folder closed before going deeper, so nested folders do not each
  // hold a descriptor open.
  std::vector<std::pair<std::string, unsigned char>> found;
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !sys::is_utf8(name)) continue;
    unsigned char type = e->d_type;
    // Some file systems do not tell the type. What is neither a folder nor a regular file is
    // marked DT_LNK, which the loop below passes over.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    found.emplace_back(std::move(name), type);
  }
  ::closedir(dir);
  for (const auto& [name, type] : found) {
    const std::string rel = folder.empty() ? name : folder + "/" + name;
    if (type == DT_DIR) {
      if (name.starts_with('.') || name == "__pycache__") continue;
      if (auto walked = walk_py(root, rel, out); !walked) return walked;
    } else if (type == DT_REG && name.size() >= 3 && name.ends_with(".py")) {
      // The list is shared by the whole recursion, so the limit counts the files of the entire
      // walk, not of one folder.
      if (out.size() >= kMaxCodeFiles) return std::unexpected(too_many());
      out.push_back(rel);
    }
  }
  return {};
}

std::expected<ProjectCode, NotVerified> ProjectCode::read(const std::string& root, const std::string& file,
                                                          const std::optional<std::string>& expected,
                                                          const std::optional<std::map<std::string, std::string>>& pins) {
  auto bytes = read_code(root, file);
  if (!bytes) return std::unexpected(bytes.error());
  ProjectCode code;
  code.file = file;
  code.code_sha256 = sys::sha256_hex(*bytes);
  // Without an expected hash nothing is compared, but the hash is still recorded in the result.
  if (expected && !sys::same_hex(*expected, code.code_sha256)) return std::unexpected(code_changed());
  Adder adder(code);
  if (auto added = adder.add(file, std::move(*bytes)); !added) return std::unexpected(added.error());
  if (pins) {
    for (const auto& [path, hash] : *pins) {
      auto pinned = read_code(root, path);
      if (!pinned) return std::unexpected(pinned.error());
      if (!sys::same_hex(sys::sha256_hex(*pinned), hash)) return std::unexpected(code_changed());
      if (auto added = adder.add(path, std::move(*pinned)); !added) return std::unexpected(added.error());
    }
    return code;
  }
  std::vector<std::string> paths;
  if (auto walked = walk_py(root, "", paths); !walked) return std::unexpected(walked.error());
  for (auto& path : paths) {
    auto read = read_code(root, path);
    // A file above 5 MiB is left out here too, while the same file under a pin ends the read.
    if (!read) continue;
    if (auto added = adder.add(std::move(path), std::move(*read)); !added) return std::unexpected(added.error());
  }
  return code;
}

}  // namespace qv::checks::truncate
