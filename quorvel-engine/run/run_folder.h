// One private, fresh check folder in the per-user run base: the copied
// project code, the check's data as "data.arrow", an empty ".quorvel/cache"
// for the run's bytecode and, for the replay, "replay-weights.arrow". A check
// run never runs in the user's project. Dropping the folder removes it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-py/run/rundir/private_dir.h"
#include "quorvel-engine/run/not_verified.h"

namespace qv::checks::truncate {

using CodeView = std::pair<std::string_view, std::string_view>;  // (relative path, bytes)

// Stale check folders left by earlier engines are removed after this long.
inline constexpr std::chrono::seconds kStaleCheckAge{21600};

class RunFolder {
 public:
  // A new empty folder; the first one of the process sweeps stale ones first.
  static std::expected<RunFolder, NotVerified> create();

  std::expected<void, NotVerified> fill(const std::vector<CodeView>& files, std::string_view data);
  // Copies a weights file in as "replay-weights.arrow"; answers the copy's path.
  std::expected<std::filesystem::path, NotVerified> copy_in(const std::filesystem::path& source);
  // Whether the base's entry of this name still is this folder.
  std::expected<void, NotVerified> recheck() const;

  const std::filesystem::path& path() const { return dir_.path(); }
  static std::filesystem::path cache_dir(const std::filesystem::path& folder) { return folder / ".quorvel" / "cache"; }

 private:
  explicit RunFolder(rundir::RunDir dir) : dir_(std::move(dir)) {}
  rundir::RunDir dir_;
};

// Fills a fresh private run folder, a check folder's or a placed run's: the
// code at its relative paths (a refused name is "the code changed after it
// was approved"), the data and the empty cache; the folder is checked to be
// still itself afterwards.
std::expected<void, NotVerified> fill_run_folder(const rundir::RunDir& dir, const std::vector<CodeView>& files,
                                                 std::string_view data);

// Removes the base's "check-…" folders of this user last changed more than
// `age` ago, except `keep`; every failure is passed over.
void sweep_stale_checks(const std::filesystem::path& base, std::string_view keep, std::chrono::seconds age);

}  // namespace qv::checks::truncate
