// A fresh, owner-only run folder, removed with all it holds when its owner
// lets it go.
#pragma once

#include <expected>
#include <filesystem>

#include "qv-py/run/run_error.h"

namespace qv::rundir {

class TempRunDir {
 public:
  // "quorvel-run-{pid}-{ns since 1970}-{counter}" made directly in `base`
  // with mode 0700; the error is `io` "create a run folder in {base}".
  static std::expected<TempRunDir, RunError> create_in(const std::filesystem::path& base);
  // In the system's temporary folder.
  static std::expected<TempRunDir, RunError> create();

  TempRunDir(TempRunDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempRunDir& operator=(TempRunDir&&) = delete;
  TempRunDir(const TempRunDir&) = delete;
  ~TempRunDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempRunDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace qv::rundir
