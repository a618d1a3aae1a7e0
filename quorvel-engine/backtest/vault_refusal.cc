/*
 * Builds the engine errors for vault and confirm refusals, with refusal as the common path for
 * those that carry only a kind.
 */
#include "quorvel-engine/backtest/vault_refusal.h"

#include "qv-sys/utf8.h"

namespace qv::vault {

RpcError refusal(std::int64_t code, std::string_view kind, std::string message) {
  return RpcError::make(code, kind, std::move(message));
}

RpcError idea_not_found() {
  return refusal(code::idea_refused, "idea_not_found", "there is no idea with that id in this project");
}

RpcError to_rpc(const VaultError& error) { return refusal(error.code, error.kind, error.message); }

}  // namespace qv::vault

namespace qv::confirm {

RpcError source_changed(const std::filesystem::path& file) {
  // Converted once, so the message and the data name the path with the same valid text.
  const std::string path = sys::lossy_utf8(file.native(), sys::Replace::maximal_prefix);
  return RpcError::with_path(code::source_changed, "source_changed", path + " changed after the run", path);
}

}  // namespace qv::confirm
