/*
 * Builds the vault store's refusals as plain values, each filled in the order code, kind, message.
 * Three have fixed texts, while internal takes over the caller's message.
 */
#include "qv-journal/vault/vault_error.h"

namespace qv::vault {

VaultError data_changed() {
  return {kHeldBackRefused, "data_changed", "the vault's copy of this data is missing or changed"};
}

VaultError vault_unavailable() {
  return {kVaultRefused, "vault_unavailable", "Quorvel cannot find its vault folder on this computer"};
}

VaultError anchors_unavailable() {
  return {kTrialCountUnverified, "trial_count_unverified",
          "Quorvel cannot find or create its anchor folder, so it cannot count confirm shots"};
}

VaultError internal(std::string message) { return {kInternal, "internal", std::move(message)}; }

}  // namespace qv::vault
