// Shared pieces of the vault tests: a throwaway home whose per-user folder
// the store finds through the platform seam, a settable wall clock, and a
// sample slice record.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/vault_error.h"
#include "testing/cc/os_wrapper.h"
#include "testing/cc/temp_dir.h"

namespace qv::vault {

inline void PrintTo(const VaultError& e, std::ostream* os) { *os << e.code << " " << e.kind << ": " << e.message; }

}  // namespace qv::vault

namespace qv::testing {

// The system, but with the given home (none: the account has no home) and,
// once set, a fixed wall clock.
class HomeOs : public OsWrapper {
 public:
  explicit HomeOs(std::optional<std::string> home) : home_(std::move(home)) {}
  std::optional<sys::UserEntry> user_entry() override { return sys::UserEntry{"tester", 0, home_}; }
  std::chrono::system_clock::time_point wall_clock() override { return now_ ? *now_ : target().wall_clock(); }
  void set_now(std::chrono::system_clock::time_point now) { now_ = now; }

 private:
  std::optional<std::string> home_;
  std::optional<std::chrono::system_clock::time_point> now_;
};

// A test whose account home is a fresh folder, with QUORVEL_HOME out of the way.
class VaultHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* over = std::getenv("QUORVEL_HOME")) saved_override_ = over;
    ::unsetenv("QUORVEL_HOME");
    std::filesystem::create_directories(tmp_ / "home");
  }
  void TearDown() override {
    if (saved_override_) ::setenv("QUORVEL_HOME", saved_override_->c_str(), 1);
  }
  std::filesystem::path base() const { return tmp_.path() / "home" / ".config" / "quorvel"; }
  vault::Vault open_vault() {
    auto v = vault::Vault::open();
    EXPECT_TRUE(v.has_value());
    return std::move(*v);
  }

  TempDir tmp_;
  HomeOs os_{(tmp_.path() / "home").string()};
  sys::ScopedOs swap_{os_};

 private:
  std::optional<std::string> saved_override_;
};

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A first-sight record of three bars, the last two held back.
inline vault::SliceRecord sample_record(std::string slice_id, std::uint64_t created_ns = 1) {
  vault::SliceRecord r;
  r.slice_id = std::move(slice_id);
  r.family_ids = {std::string(32, 'f')};
  r.project_hash = std::string(64, 'a');
  r.data_path = "prices/AAPL.CSV";
  r.created_ns = created_ns;
  r.data_sha256 = std::string(64, 'b');
  r.boundary_ns = 200;
  r.n_bars = 3;
  r.tail_bars = 2;
  r.discovery_end = "1970-01-01";
  r.tail_start = "1970-01-01";
  r.tail_end = "1970-01-01";
  r.periods_per_year = 252;
  r.series = {{100, 200, 300}, {std::nullopt, 0.25, -0.125}};
  r.breaks_at_creation = {"tail_in_project"};
  return r;
}

}  // namespace qv::testing
