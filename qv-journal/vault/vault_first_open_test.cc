// The sweep of stale run folders runs once per process, at the first opening
// of a vault. The test runs itself again as a fresh process, where no vault
// has been opened yet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/vault_fixture.h"

namespace qv::vault {
namespace {

namespace fs = std::filesystem;
constexpr const char* kChildHome = "QV_VAULT_FIRST_OPEN_HOME";

void make_old(const fs::path& folder) {
  fs::create_directories(folder / "place");
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(VaultFirstOpenTest, TheFirstOpeningSweepsAndLaterOnesDoNot) {
  if (const char* home = std::getenv(kChildHome)) {
    testing::HomeOs os{std::string(home)};
    sys::ScopedOs swap(os);
    const fs::path run = fs::path(home) / ".config/quorvel/vault/run";
    ASSERT_TRUE(Vault::open().has_value());
    EXPECT_FALSE(fs::exists(run / "vr-old"));
    EXPECT_TRUE(fs::exists(run / "vr-young"));
    make_old(run / "vr-later");
    ASSERT_TRUE(Vault::open().has_value());
    EXPECT_TRUE(fs::exists(run / "vr-later")) << "a second opening does not sweep again";
    return;
  }
  testing::TempDir tmp;
  const fs::path run = tmp / "home/.config/quorvel/vault/run";
  make_old(run / "vr-old");
  fs::create_directories(run / "vr-young");
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(kChildHome) + "='" + (tmp / "home").string() + "' '" + exe +
                              "' --gtest_filter=VaultFirstOpenTest.* > /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed";
  EXPECT_TRUE(fs::exists(run / "vr-later"));
}

}  // namespace
}  // namespace qv::vault
