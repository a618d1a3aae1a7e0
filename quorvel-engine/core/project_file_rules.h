// The engine's own rules on project files, over the confined file calls:
// folders only the engine writes are never written through a request, and no
// write passes through a `.git` folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-py/fs/beneath_read.h"

namespace qv::files {


// Identity texts of the folders a write may not pass through: the project's
// `.quorvel`, `exports` and `.git`, the per-user base folder and the folder
// that holds the vault.
std::vector<std::string> reserved_ids(const std::string& root, const std::optional<std::filesystem::path>& base,
                                      const std::optional<std::filesystem::path>& vault_base);

// The folder test handed to the confined calls: is this folder reserved?
beneath::Guard reserved_check(std::vector<std::string> ids);

// True when a name step of the path is `.git` (or its short form `git~1`).
bool in_git_folder(std::string_view path);

// True when the write's way passes through a reserved folder (the root too).
bool passes_reserved(const std::string& root, std::string_view path, const std::vector<std::string>& ids);

// True when the path names something inside a missing `exports` or `.quorvel`
// folder, which a write would otherwise create.
bool makes_reserved_folder(const std::string& root, std::string_view path);

}  // namespace qv::files
