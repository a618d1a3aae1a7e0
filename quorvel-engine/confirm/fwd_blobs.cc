/*
 * Looks up the switch afresh on each call, turning a missing folder into false without throwing.
 */
#include "quorvel-engine/confirm/fwd_blobs.h"

#include <system_error>

namespace qv::fwd_blobs {

bool flag_on(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::symlink_status(folder / "fwd-on", ec).type() == std::filesystem::file_type::regular && !ec;
}

}  // namespace qv::fwd_blobs
