/*
 * Draws ids from the OS layer's random source and creates vault files through the chain file
 * helpers, handing each failure back to the caller.
 */
#include "qv-journal/vault/private_write.h"

#include "qv-journal/store/chain_files.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/sha256.h"

namespace qv::vault {

std::expected<std::string, VaultError> new_id() {
  unsigned char bytes[16];
  if (auto r = sys::os().random_bytes(bytes); !r) return std::unexpected(internal(sys::os_error_text(r.error())));
  return sys::hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::expected<void, JournalError> write_private(const std::filesystem::path& path, std::string_view bytes) {
  auto file = chain::open_regular(path, chain::OpenMode::WriteExclusiveCreate, true, chain::kPrivateFile);
  if (!file) return std::unexpected(file.error());
  // Nothing here removes the file after a failed write or sync, so a second call for the same path
  // fails at the exclusive create.
  if (auto w = chain::write_all((*file)->get(), bytes); !w) return w;
  return chain::sync_fd((*file)->get());
}

}  // namespace qv::vault
