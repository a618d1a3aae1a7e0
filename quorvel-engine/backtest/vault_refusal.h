// The answers of the held-back data, the ideas, the confirm and the vault:
// engine errors whose data holds only their kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv-journal/vault/vault_error.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::vault {

// {code, message, data {"kind": kind}}; never fails.
RpcError refusal(std::int64_t code, std::string_view kind, std::string message);

// -32070 idea_not_found "there is no idea with that id in this project".
RpcError idea_not_found();

// The vault store's refusal as the engine answers it.
RpcError to_rpc(const VaultError& error);

}  // namespace qv::vault

namespace qv::confirm {

// -32015 source_changed: "<path> changed after the run", with the path in
// its data (bytes that are not UTF-8 replaced, so any path can be named).
RpcError source_changed(const std::filesystem::path& file);

}  // namespace qv::confirm
