// A fresh, owner-only run folder, removed with all it holds when its owner
// lets it go, and leased while it lives (stale_run_dirs.h).
#pragma once

#include <expected>
#include <filesystem>

#include "qv-py/run/run_error.h"
#include "qv-sys/fd.h"

namespace qv::rundir {

class TempRunDir {
 public:
  // "quorvel-run-{pid}-{ns since 1970}-{counter}" made directly in `base`
  // with mode 0700, after the stale run folders there are swept; the error is
  // `io` "create a run folder in {base}".
  static std::expected<TempRunDir, RunError> create_in(const std::filesystem::path& base);
  // In the system's temporary folder.
  static std::expected<TempRunDir, RunError> create();

  TempRunDir(TempRunDir&& other) noexcept : path_(std::move(other.path_)), lease_(std::move(other.lease_)) {
    other.path_.clear();
  }
  TempRunDir& operator=(TempRunDir&&) = delete;
  TempRunDir(const TempRunDir&) = delete;
  ~TempRunDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  TempRunDir(std::filesystem::path p, sys::Fd lease) : path_(std::move(p)), lease_(std::move(lease)) {}
  std::filesystem::path path_;
  sys::Fd lease_;  // the folder, flocked shared
};

}  // namespace qv::rundir
