// The folders a strategy's sandbox must never read.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qv::vault {

// The per-user base folder (its real path when it resolves) and the folder
// that holds the vault, each when present, without repeats. Empty when the
// user has no base folder.
std::vector<std::filesystem::path> base_deny_read();

// The same for a given base folder and vault folder.
std::vector<std::filesystem::path> deny_read_of(const std::optional<std::filesystem::path>& base,
                                                const std::optional<std::filesystem::path>& vault_base);

}  // namespace qv::vault
