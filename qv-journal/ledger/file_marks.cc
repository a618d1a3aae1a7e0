/*
 * Reduces files to lstat marks that compare with ==, for one path or for a folder's ledger files.
 * One file that cannot be marked voids the whole folder result, so a caller never compares a
 * partial list.
 */
#include "qv-journal/ledger/file_marks.h"

#include <algorithm>

#include "qv-journal/ledger/folder_names.h"

namespace qv::ledger {

namespace {

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<FileMark> mark_of(const std::filesystem::path& path) {
  struct stat st;
  // lstat marks a symbolic link itself, so a change to its target does not show.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMark{.name = path.filename().string(),
                  .dev = st.st_dev,
                  .ino = st.st_ino,
                  .size = st.st_size,
                  .mode = st.st_mode,
                  .uid = st.st_uid,
                  .mtime_ns = ns_of(st.st_mtim),
                  .ctime_ns = ns_of(st.st_ctim)};
}

std::optional<std::vector<FileMark>> ledger_marks(const std::filesystem::path& folder) {
  auto names = folder_names(folder);
  if (!names) return std::nullopt;
  std::vector<FileMark> out;
  for (const std::string& name : *names) {
    if (!name.ends_with(".jsonl") && !name.ends_with(".ref") && !name.ends_with(".win")) continue;
    auto mark = mark_of(folder / name);
    if (!mark) return std::nullopt;
    out.push_back(std::move(*mark));
  }
  // Listing order can vary, so sorting by name lets two looks at unchanged files compare equal.
  std::sort(out.begin(), out.end(), [](const FileMark& a, const FileMark& b) { return a.name < b.name; });
  return out;
}

}  // namespace qv::ledger
