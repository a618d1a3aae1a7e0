// The private folder of one placed strategy run: `vr-<id>` in the vault's
// run base, with the owner's lease and the `place` folder the run is laid out
// in. The folder goes when its VaultRun does.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "qv-journal/vault/vault.h"

namespace qv::vault {

class VaultRun {
 public:
  explicit VaultRun(std::filesystem::path path) : path_(std::move(path)) {}
  VaultRun(VaultRun&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  VaultRun& operator=(VaultRun&&) = delete;
  VaultRun(const VaultRun&) = delete;
  VaultRun& operator=(const VaultRun&) = delete;
  // Removes the folder and all in it; a failure to remove is ignored.
  ~VaultRun();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path place() const { return path_ / "place"; }

 private:
  std::filesystem::path path_;
};

// A fresh run folder, or the failure's text: the I/O error's, or "no fresh
// run folder" when eight new names in a row were taken. A folder made before
// a failure is removed again.
std::expected<VaultRun, std::string> run_folder(const Vault& vault);

}  // namespace qv::vault
