// Test support: runs a script with the runtime's Python and returns what it
// printed, so tests can check results against Python, pandas and pyarrow.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qv::testing {

inline std::filesystem::path scratch_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("qv-data-" + name + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the script in dir (written there as oracle.py) with dir as its argument;
// returns its standard output, or "" with the exit status in `status`.
inline std::string run_python(const std::filesystem::path& dir, const std::string& script, int& status) {
  write_file(dir / "oracle.py", script);
  std::string cmd = std::string(QV_RUNTIME_PYTHON) + " -B " + (dir / "oracle.py").string() + " " + dir.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  if (!p) {
    status = -1;
    return out;
  }
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

}  // namespace qv::testing
