// A throwaway folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "qv-journal/journal_error.h"

namespace qv {

// Shows errors by their text in test failures.
inline void PrintTo(const JournalError& e, std::ostream* os) { *os << e.display(); }

}  // namespace qv

namespace qv::testing {

// Owns one uniquely named folder from construction to destruction. Copying is disabled because two
// owners would each remove the same folder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-journal-test.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Replaces whatever the file held with exactly these bytes.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators copy every byte, whitespace included; a file that cannot be opened
  // reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qv::testing
