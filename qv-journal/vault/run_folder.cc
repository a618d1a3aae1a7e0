/*
 * Makes a run's folder in three steps: a fresh name, the lease, then the place folder. Once the
 * name is claimed a VaultRun owns it, so each later error return removes the folder through the
 * destructor.
 */
#include "qv-journal/vault/run_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "qv-journal/vault/private_write.h"
#include "qv-journal/vault/run_sweep.h"
#include "qv-sys/os_error.h"

namespace qv::vault {

namespace fs = std::filesystem;

namespace {

constexpr int kNameTries = 8;

}  // namespace

VaultRun::~VaultRun() {
  // A moved-from handle has an empty path, so only the last holder removes the folder.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<VaultRun, std::string> run_folder(const Vault& vault) {
  std::optional<fs::path> made;
  for (int attempt = 0; attempt < kNameTries && !made; ++attempt) {
    auto id = new_id();
    if (!id) return std::unexpected(id.error().message);
    fs::path folder = vault.run_base() / ("vr-" + *id);
    // mkdir tests and claims the name in one step; only EEXIST leads to another id.
    if (::mkdir(folder.c_str(), 0700) == 0) made = std::move(folder);
    else if (errno != EEXIST) return std::unexpected(sys::os_error_text(errno));
  }
  if (!made) return std::unexpected("no fresh run folder");
  VaultRun run(std::move(*made));
  // Until the lease is there, only the folder's young age keeps a sweep from taking it.
  if (auto w = write_private(run.path() / "lease", run_lease().serialize()); !w)
    return std::unexpected(w.error().display());
  if (::mkdir(run.place().c_str(), 0700) != 0) return std::unexpected(sys::os_error_text(errno));
  return run;
}

}  // namespace qv::vault
