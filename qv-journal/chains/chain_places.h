// Where the two chains live and what bounds them: the ideas chain in a
// project's .quorvel folder, the shots chain in the per-user vault folder,
// each anchored in its own folder of the per-user anchors folder under the
// SHA-256 of the folder's path text. Makes the anchor folder (0700); the
// caller refuses beforehand when there is no anchors folder at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/store/journal_error.h"

namespace qv::shots {

inline constexpr std::string_view kIdeasGenesisTag = "quorvel ideas genesis 01";
inline constexpr std::string_view kShotsGenesisTag = "quorvel shots genesis 01";
inline constexpr std::uint64_t kIdeasFileCap = 16777216;
inline constexpr std::uint64_t kIdeasLineCap = 32768;
inline constexpr std::uint64_t kShotsFileCap = 67108864;
inline constexpr std::uint64_t kShotsLineCap = 16384;
inline constexpr std::chrono::seconds kChainLockWait{30};

// The anchor file of a chain kept in `folder`: <anchors>/<kind>/<sha256 of the path text>.json.
std::filesystem::path anchor_file(const std::filesystem::path& anchors, std::string_view kind,
                                  const std::filesystem::path& folder);

std::expected<ChainFile, JournalError> ideas_chain(const std::filesystem::path& project,
                                                   const std::filesystem::path& anchors);
std::expected<ChainFile, JournalError> shots_chain(const std::filesystem::path& vault,
                                                   const std::filesystem::path& anchors);

}  // namespace qv::shots
