/*
 * Opens the vault's folder tree and hands out the logs and anchor folders that go with it. open
 * and existing both find the base folder and end in at, which creates the folders, resolves the
 * root and sweeps the run folders. slice_anchors and shots depend on the resolved root_, while
 * ideas works from a project path instead.
 */
#include "qv-journal/vault/vault.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "qv-journal/chains/chain_places.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-journal/vault/run_sweep.h"
#include "qv-sys/os_error.h"
#include "qv-sys/sha256.h"
#include "qv-sys/user_dirs.h"

namespace qv::vault {

namespace fs = std::filesystem;

std::expected<Vault, VaultError> Vault::at(const fs::path& path) {
  // The folders are made first because canonical fails on a path that does not exist.
  for (const fs::path& folder : {path, path / "slices", path / "run"})
    if (auto made = chain::make_private_folders(folder); !made) return std::unexpected(internal(made.error().display()));
  std::error_code ec;
  fs::path root = fs::canonical(path, ec);
  if (!ec && !fs::is_directory(root, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(internal(sys::os_error_text(ec.value())));
  // The flag is shared by the whole process: the first root to get this far is swept, and later
  // calls skip the sweep even for another path.
  static std::once_flag swept;
  std::call_once(swept, [&] { sweep_run_folders(root / "run"); });
  return Vault(std::move(root));
}

std::expected<Vault, VaultError> Vault::open() {
  auto base = anchor::base_dir();
  if (!base) return std::unexpected(vault_unavailable());
  return at(*base / "vault");
}

std::optional<Vault> Vault::existing() {
  auto base = anchor::base_dir();
  if (!base) return std::nullopt;
  struct stat st;
  // Looks before calling at, which would create a vault that is not there yet.
  if (::stat((*base / "vault").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto vault = at(*base / "vault");
  if (!vault) return std::nullopt;
  return std::move(*vault);
}

std::optional<fs::path> Vault::slice_anchors() const {
  auto anchors = anchor::anchor_dir();
  if (!anchors) return std::nullopt;
  // The folder name is a hash of the root's text, so vaults under different roots get separate
  // folders. It relies on at having resolved the root, since another spelling of the path would
  // hash differently.
  fs::path folder = *anchors / "slices" / sys::sha256_hex(display::path_text(root_));
  if (!chain::make_private_folders(folder)) return std::nullopt;
  return folder;
}

std::expected<ideas::IdeaLog, VaultError> Vault::ideas(const fs::path& project) {
  auto anchors = anchor::anchor_dir();
  if (!anchors) return std::unexpected(anchors_unavailable());
  auto chain = shots::ideas_chain(project, *anchors);
  if (!chain) return std::unexpected(internal(chain.error().display()));
  return ideas::IdeaLog(std::move(*chain));
}

std::expected<shots::ShotLedger, VaultError> Vault::shots() const {
  auto anchors = anchor::anchor_dir();
  if (!anchors) return std::unexpected(anchors_unavailable());
  auto chain = shots::shots_chain(root_, *anchors);
  if (!chain) return std::unexpected(internal(chain.error().display()));
  return shots::ShotLedger(std::move(*chain));
}

}  // namespace qv::vault
