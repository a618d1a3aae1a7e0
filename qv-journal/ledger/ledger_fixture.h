// Shared pieces of the ledger tests: synthetic datasets, trials numbered by
// n, and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/journal_error.h"
#include "qv-journal/store/journal_error_print.h"
#include "testing/cc/os_wrapper.h"
#include "testing/cc/temp_dir.h"

namespace qv::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A dataset owned by the test; view() borrows from it.
struct Data {
  std::string sha;
  std::vector<std::int64_t> times;
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;

  data_identity::DatasetView view() const {
    data_identity::DatasetView v{sha, times, {}};
    for (std::size_t i = 0; i < names.size(); ++i) v.columns.push_back({names[i], columns[i]});
    return v;
  }
  // Rows [from, to) as a dataset of their own, under another file hash.
  Data rows(std::size_t from, std::size_t to, std::string other_sha) const {
    Data d{std::move(other_sha), {times.begin() + from, times.begin() + to}, names, {}};
    for (const auto& c : columns) d.columns.emplace_back(c.begin() + from, c.begin() + to);
    return d;
  }
};

inline std::string sha_of(std::string_view seed) { return chain::sha(seed).substr(7); }

// Daily bars of a random walk: close and volume.
inline Data random_walk(std::size_t n, unsigned seed, std::int64_t start_day = 0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> move(0, 0.01);
  Data d{sha_of("walk-" + std::to_string(seed) + "-" + std::to_string(n)), {}, {"close", "volume"}, {{}, {}}};
  double p = 100;
  // Daily bars, or minute bars for walks too long for daily nanosecond times.
  const std::int64_t step = n > 100'000 ? 60'000'000'000LL : 86'400'000'000'000LL;
  for (std::size_t i = 0; i < n; ++i) {
    p *= std::exp(move(rng));
    d.times.push_back(start_day * 86'400'000'000'000LL + static_cast<std::int64_t>(i) * step);
    d.columns[0].push_back(p);
    d.columns[1].push_back(static_cast<double>(1000 + rng() % 1000));
  }
  return d;
}

// A random walk's time stamps (`step` apart from `first`), closes and the
// log returns that made them.
struct Walk {
  std::vector<std::int64_t> times;
  std::vector<double> close, returns;
};

inline Walk walk(std::size_t n, unsigned seed, std::int64_t step = 86'400'000'000'000LL, std::int64_t first = 0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> move(0, 0.01);
  Walk w;
  double p = 100;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = move(rng);
    p *= std::exp(r);
    w.times.push_back(first + static_cast<std::int64_t>(i) * step);
    w.close.push_back(p);
    w.returns.push_back(r);
  }
  return w;
}

// Random bytes from a counter for each size drawn and a fixed clock, so
// that two folders given the same recordings hold the same bytes: the
// nonces of their lines (32 bytes) follow each other whatever temporary
// names (16 bytes) their writes drew in between.
class RepeatableOs : public OsWrapper {
 public:
  sys::Status random_bytes(std::span<unsigned char> out) override {
    unsigned& next = next_[out.size()];
    for (auto& b : out) b = static_cast<unsigned char>(next++ * 131 + 7);
    return {};
  }
  std::chrono::system_clock::time_point wall_clock() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  }

 private:
  std::map<std::size_t, unsigned> next_;
};

inline ledger::TrialInput trial(int n) {
  return {.trial_key = chain::sha("trial-" + std::to_string(n)),
          .code_id = "code-" + std::to_string(n),
          .by = "lab",
          .module_sha256 = std::nullopt,
          .session = std::nullopt,
          .mode = std::nullopt,
          .sandboxed = false};
}

}  // namespace qv::testing

namespace qv::testing {

// Runs a script with the tests' reference interpreter (numpy, pandas, scipy)
// and gives what it printed; empty with a failure when it did not exit 0.
inline std::string run_reference(const std::filesystem::path& dir, const std::string& script) {
  const char* build = std::getenv("QV_BUILD_DIR");
  if (!build) {
    ADD_FAILURE() << "QV_BUILD_DIR is not set";
    return "";
  }
  write_bytes(dir / "reference.py", script);
  const std::string cmd = std::string(build) + "/python-test/bin/python3.11 -B " + (dir / "reference.py").string() +
                          " " + dir.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start " << cmd;
    return "";
  }
  std::string out;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) {
    ADD_FAILURE() << "reference script failed";
    return "";
  }
  return out;
}

}  // namespace qv::testing
