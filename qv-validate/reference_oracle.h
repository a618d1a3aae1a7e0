// Test support: runs one request of testdata/validate_reference.py in the
// test-only reference environment ($QV_BUILD_DIR/python-test) and hands back
// its answer tokens. Floats travel as exact hexadecimal text both ways.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/cc/temp_dir.h"

namespace qv::reference {

// NaN and infinities get fixed spellings because what printf writes for them varies by platform.
// Finite values use %a, which keeps every bit: 0.5 becomes 0x1p-1.
inline std::string hex(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// Each number is quoted because JSON has no hexadecimal, nan or inf literals. An empty vector
// gives [].
inline std::string list(const std::vector<double>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) out += (i ? ",\"" : "\"") + hex(xs[i]) + "\"";
  return out + "]";
}

inline std::string matrix(const std::vector<std::vector<double>>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + list(rows[i]);
  return out + "]";
}

// The answer's tokens; fails the test when the reference cannot run.
inline std::vector<std::string> run(const std::string& request_json) {
  const char* build = std::getenv("QV_BUILD_DIR");
  EXPECT_NE(build, nullptr) << "QV_BUILD_DIR is not set";
  // EXPECT_NE records the failure but does not stop the function, and a path cannot be built from
  // a null pointer.
  if (!build) return {};
  const auto python = std::filesystem::path(build) / "python-test/bin/python3.11";
  EXPECT_TRUE(std::filesystem::exists(python)) << "the reference environment is missing; run scripts/setup.sh";
  const auto script = std::filesystem::path(__FILE__).parent_path() / "testdata/validate_reference.py";
  testing::TempDir dir;
  // The unnamed stream is destroyed at the end of this statement, so the request is flushed and
  // closed before the child process opens it.
  std::ofstream(dir / "request.json") << request_json;
  const std::string cmd = python.string() + " -B " + script.string() + " < " + (dir / "request.json").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  std::size_t got;
  while (p && (got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  // A failed popen becomes status -1, so it fails the same check as a script that exits with an
  // error.
  const int status = p ? ::pclose(p) : -1;
  EXPECT_EQ(status, 0) << "reference failed: " << cmd;
  std::istringstream in(out);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// strtod reads hexadecimal floats, nan and inf, so values written in the form of hex() come back
// bit for bit.
inline std::vector<double> run_floats(const std::string& request_json) {
  std::vector<double> out;
  for (const auto& t : run(request_json)) out.push_back(std::strtod(t.c_str(), nullptr));
  return out;
}

// Integers are parsed directly, since a detour through double would lose digits above 2^53.
inline std::vector<std::uint64_t> run_integers(const std::string& request_json) {
  std::vector<std::uint64_t> out;
  for (const auto& t : run(request_json)) out.push_back(std::strtoull(t.c_str(), nullptr, 10));
  return out;
}

// Distance in units in the last place between two finite doubles of one sign.
inline std::uint64_t ulps(double a, double b) {
  // Equality comes first so that 0.0 and -0.0, whose signs differ, count as 0 apart.
  if (a == b) return 0;
  if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b)) return UINT64_MAX;
  // For doubles of one sign, neighbouring values have neighbouring bit patterns, so the integer
  // difference counts the steps: 1.0 and the next double above it give 1.
  std::int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  return static_cast<std::uint64_t>(ia > ib ? ia - ib : ib - ia);
}

}  // namespace qv::reference
