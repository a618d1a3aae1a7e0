/*
 * Builds the in-memory copy of a project's code in one pass: the strategy file is read and hashed
 * first, then the others come either from a pin map or from a directory walk. Bytes reach memory
 * through read_code, which applies the size limit for one file; entries after the first pass
 * through Adder, which drops repeats and holds the totals. The first refusal ends the read, so a
 * caller gets a complete ProjectCode or an error.
 */
#include "quorvel-engine/run/project_code.h"

#include <cctype>
#include <filesystem>

#include "qv-py/fs/beneath_read.h"
#include "qv-sys/same_hex.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"

namespace qv::checks::truncate {

namespace {

namespace fs = std::filesystem;

NotVerified changed() { return NotVerified::of(NotVerified::Kind::CodeChanged); }
NotVerified too_many() { return NotVerified::not_prepared("the project has too many Python files to copy into a check run"); }

// Paths are the same when their components are.
bool same_path(const std::string& a, const std::string& b) { return fs::path(a).lexically_normal() == fs::path(b).lexically_normal(); }

// Holds a reference to the ProjectCode being built, so it must not outlive it. total starts at the
// strategy file's size, because that entry is placed without going through add.
struct Adder {
  ProjectCode& code;
  std::size_t total = 0;

  std::expected<void, NotVerified> add(const std::string& path, std::string bytes) {
    // Repeats are dropped before anything is counted, so "./lib/a.py" after "lib/a.py" uses up
    // neither a file nor a byte.
    for (const auto& [have, _] : code.entries)
      if (same_path(have, path)) return {};
    total += bytes.size();
    // Twelve files of 5,242,880 bytes make 62,914,560 and fit; a thirteenth makes 68,157,440 and
    // is refused.
    if (code.entries.size() >= kCodeFiles || total > kCodeBytes) return std::unexpected(too_many());
    code.entries.emplace_back(path, std::move(bytes));
    return {};
  }
};

}  // namespace

std::expected<std::string, NotVerified> read_code(const std::string& root, const std::string& rel) {
  auto opened = beneath::open_read_nofollow(root, rel);
  if (!opened || opened->meta.size > kCodeFileBytes) return std::unexpected(changed());
  // Asking for one byte more than the limit shows a file that grew after its size was taken:
  // 5,242,880 bytes pass, 5,242,881 do not.
  auto bytes = beneath::read_up_to(opened->file.get(), kCodeFileBytes + 1);
  if (!bytes || bytes->size() > kCodeFileBytes) return std::unexpected(changed());
  return std::move(*bytes);
}

std::expected<void, NotVerified> walk_py(const std::string& root, const std::string& folder, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(root) / folder, ec), end;
  // A folder that cannot be opened adds nothing and does not fail the walk.
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!sys::is_utf8(name)) continue;
    // The status of the entry itself, not of a link's target: a link is neither a directory nor a
    // regular file here, so both branches pass it by.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string rel = folder.empty() ? name : folder + "/" + name;
    if (fs::is_directory(status)) {
      if (name.starts_with('.') || name == "__pycache__") continue;
      if (auto r = walk_py(root, rel, out); !r) return r;
    } else if (fs::is_regular_file(status) && name.size() >= 3 && name.ends_with(".py")) {
      // out is shared by the whole recursion, so the limit counts the entire tree, not one folder.
      if (out.size() >= kCodeFiles) return std::unexpected(too_many());
      out.push_back(rel);
    }
  }
  return {};
}

std::expected<ProjectCode, NotVerified> ProjectCode::read(const std::string& root, const std::string& file,
                                                          const std::optional<std::string>& expected,
                                                          const std::map<std::string, std::string>* pins) {
  auto strategy = read_code(root, file);
  if (!strategy) return std::unexpected(strategy.error());
  ProjectCode code;
  code.file = file;
  code.code_sha256 = sys::sha256_hex(*strategy);
  if (expected && !sys::same_hex(*expected, code.code_sha256)) return std::unexpected(changed());
  // The size must be taken here, before the next line moves the bytes away.
  Adder adder{code, strategy->size()};
  code.entries.emplace_back(file, std::move(*strategy));
  // A null pins walks the project; an empty map gives the strategy file alone.
  if (pins) {
    for (const auto& [path, hash] : *pins) {
      auto bytes = read_code(root, path);
      if (!bytes) return std::unexpected(bytes.error());
      // Checked before add, so a pin on the strategy file is still compared although add then
      // drops it as a repeat.
      if (!sys::same_hex(sys::sha256_hex(*bytes), hash)) return std::unexpected(changed());
      if (auto r = adder.add(path, std::move(*bytes)); !r) return std::unexpected(r.error());
    }
    return code;
  }
  std::vector<std::string> found;
  if (auto r = walk_py(root, "", found); !r) return std::unexpected(r.error());
  for (const std::string& path : found) {
    auto bytes = read_code(root, path);
    // Unlike a pinned file, a walked file that is gone, unreadable or too large is left out.
    if (!bytes) continue;
    if (auto r = adder.add(path, std::move(*bytes)); !r) return std::unexpected(r.error());
  }
  return code;
}

std::vector<CodeView> ProjectCode::files() const {
  std::vector<CodeView> views;
  views.reserve(entries.size());
  // The views point into entries, so they hold only while this object lives and entries is
  // unchanged. Binding by reference matters: a copied pair would leave them dangling.
  for (const auto& [path, bytes] : entries) views.emplace_back(path, bytes);
  return views;
}

}  // namespace qv::checks::truncate
