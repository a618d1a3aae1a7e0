/*
 * Resolves the per-user base folder's links, keeping the unresolved path when that fails, as for a
 * missing folder.
 */
#include "quorvel-engine/core/cut_key.h"

#include <system_error>

#include "qv-sys/user_dirs.h"

namespace qv::cut_key {

std::optional<std::filesystem::path> base() {
  auto dir = anchor::base_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  auto real = std::filesystem::canonical(*dir, ec);
  return ec ? *dir : real;
}

}  // namespace qv::cut_key
