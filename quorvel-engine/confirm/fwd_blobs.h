// The switch of forward blobs: the backtest keeps copies of what a trial
// rested on only while the user's ledger folder holds a regular file named
// `fwd-on`. Digests are named by sys::hex.
#pragma once

#include <filesystem>

namespace qv::fwd_blobs {

// A regular file `fwd-on` in the folder, looked at without following links;
// a link, a folder or any error is off.
bool flag_on(const std::filesystem::path& folder);

}  // namespace qv::fwd_blobs
