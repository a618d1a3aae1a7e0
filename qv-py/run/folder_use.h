// What a run keeps on disk: the blocks of its run folder's tree, and of the
// files its processes hold open after removing them (which the folder no
// longer shows but the disk still holds). Links are never followed and
// another file system mounted below the folder is not entered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::parent {

// Bytes of the folder's tree, as far as 100,000 entries and 32 levels go.
std::uint64_t folder_use(const std::filesystem::path& folder);

// Bytes of the files on device `dev` that `pid` and the processes below it
// hold open with no name left; the processes whose descriptors this process
// may not read add nothing.
std::uint64_t unlinked_use(pid_t pid, dev_t dev);

// The bytes left to a user without privileges on the file system that holds
// `folder`, when less than 1 MiB is left; none when there is more, or when
// it cannot be told.
std::optional<std::uint64_t> space_left_if_full(const std::filesystem::path& folder);

}  // namespace qv::parent
