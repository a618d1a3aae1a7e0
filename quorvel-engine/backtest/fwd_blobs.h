// Forward blobs: while the user's ledger folder holds a regular file named
// `fwd-on`, the backtest keeps content-addressed copies of what a trial
// rested on beside the ledgers: the pinned project files in `fwd-blobs`
// (named by the SHA-256 of their bytes) and each newly recorded trial line
// with its entry and parameters in `fwd-open` (named by the SHA-256 of the
// line). None of it ever fails a request: a miss is one line on standard
// error. Digests are named by sys::hex.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-engine/backtest/fwd_files.h"

namespace qv::fwd_blobs {

// A regular file `fwd-on` in the folder, looked at without following links;
// a link, a folder or any error is off.
bool flag_on(const std::filesystem::path& folder);

// The pinned project files of a request, read before its runs and written
// only once a trial of it was recorded.
struct Kept {
  std::filesystem::path folder;  // <base>/ledger/fwd-blobs
  std::vector<Named> blobs;      // in the order of the copy
};

// None with the switch off, without a base folder, or when a pinned file no
// longer matches its pin (said on standard error).
std::optional<Kept> keep(const std::string& root, const std::string& stored_file, const std::string& scan_sha256,
                         const std::optional<std::map<std::string, std::string>>& pins);

void commit(const Kept& kept);

// The trial line with its entry, parameters and grid, into fwd-open.
void forward_copy(std::string_view raw_line, const std::string& entry, const json::Object& params,
                  const std::optional<json::Object>& grid);

}  // namespace qv::fwd_blobs
