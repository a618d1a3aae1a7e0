// The engine's per-user base folder, `.config/quorvel` below the home folder,
// and the folders in it that start-up needs.
//
// The home folder is the password database's entry for the real user id. Only
// when that gives no usable home (none, not absolute, "/", "/nonexistent", or
// not a folder) does QUORVEL_HOME name a substitute home; tests run the
// programs as a user without a home (nobody) with QUORVEL_HOME set to a
// throwaway folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::anchor {

// The base folder as chosen from a home folder of the password database and
// the value of QUORVEL_HOME (each absent when there is none). Creates nothing.
std::optional<std::filesystem::path> base_dir_from(const std::optional<std::string>& account_home,
                                                   const std::optional<std::string>& home_override);

// The base folder of the real user. Creates nothing.
std::optional<std::filesystem::path> base_dir();

// `<base>/anchors`, made (owner-only, with missing parents) when missing;
// none when there is no base folder, it cannot be made, or a link or a file is
// in its place. The real path when it can be resolved.
std::optional<std::filesystem::path> anchor_dir();
std::optional<std::filesystem::path> anchor_dir_in(const std::filesystem::path& base);

// The folder that holds the vault: the base folder, resolved where possible.
std::optional<std::filesystem::path> vault_base();

}  // namespace qv::anchor
