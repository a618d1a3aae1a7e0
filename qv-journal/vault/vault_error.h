// VaultError: how the vault store refuses. The engine answers it as an
// engine error with the same code, message and kind (quorvel-engine/confirm).
#pragma once

#include <cstdint>
#include <string>

namespace qv::vault {

inline constexpr std::int64_t kHeldBackRefused = -32071;
inline constexpr std::int64_t kVaultRefused = -32074;
inline constexpr std::int64_t kTrialCountUnverified = -32035;
inline constexpr std::int64_t kInternal = -32603;

struct VaultError {
  std::int64_t code = kInternal;
  std::string kind;
  std::string message;

  bool operator==(const VaultError&) const = default;
};

// -32071 data_changed: a slice's copy is missing, a link, unreadable or changed.
VaultError data_changed();
// -32074 vault_unavailable: there is no per-user base folder.
VaultError vault_unavailable();
// -32035 trial_count_unverified: the anchors folder cannot be found or made.
VaultError anchors_unavailable();
// -32603 internal with the text of an I/O or JSON failure.
VaultError internal(std::string message);

}  // namespace qv::vault
