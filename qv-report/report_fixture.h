// A throwaway folder for the report store's tests, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "qv-sys/os.h"

namespace qv::report::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (sys::os().temp_folder() / "qv-report-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::report::testing
