/*
 * Lists a directory in one readdir loop; a failure partway returns the error and drops the names
 * gathered so far.
 */
#include "qv-journal/ledger/folder_names.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>

#include "qv-sys/utf8.h"

namespace qv::ledger {

std::expected<std::vector<std::string>, JournalError> folder_names(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(JournalError::io(errno));
  std::vector<std::string> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      // Saved first because closedir may overwrite errno.
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(JournalError::io(err));
      return out;
    }
    const std::string_view name = entry->d_name;
    if (sys::is_utf8(name)) out.emplace_back(name);
  }
}

}  // namespace qv::ledger
