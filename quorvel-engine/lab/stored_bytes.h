// The bytes a vault's slices take against its 8 GiB cap. A slice folder
// that holds visible.csv keeps its data copies as links to files outside
// the vault, so each "data." entry there counts a flat 4 MiB.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qv::ideas {

inline constexpr std::uint64_t kVaultByteCap = 8'589'934'592;

// Folders and entries that cannot be listed or examined count nothing.
std::uint64_t stored_bytes(const std::filesystem::path& slices_folder);

}  // namespace qv::ideas
