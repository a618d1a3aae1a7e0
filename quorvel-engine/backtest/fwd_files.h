// Content-addressed files written once into a folder of the ledger: each
// through a synced, owner-only temporary and a rename, the folder synced
// before and after it, so a reader or a cut of power finds either no file or
// the whole one. A file already under its final name is kept only when its
// content matches the name; anything else there (a torn copy of an older
// build, a stranger's file) is replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::fwd_blobs {

using Named = std::pair<std::string, std::string>;  // final name, bytes

// Whether content found under a name is what the name stands for.
using Matches = std::function<bool(const std::string& name, const std::string& content)>;

// Makes the folder (not its parents); a link or a file in its place is
// ENOTDIR. Stops at the first failure with its error number; files written
// before it stay.
std::expected<void, int> write_named(const std::filesystem::path& folder, const std::vector<Named>& files,
                                     const Matches& matches);

}  // namespace qv::fwd_blobs
