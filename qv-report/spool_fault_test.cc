// Each file step of a count's write failed in turn: the counts file holds the
// old count or the new one, never a torn one, a failure is reported, and no
// temporary stays behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv-report/report_fixture.h"
#include "qv-report/spool.h"
#include "testing/cc/faulty_os.h"

namespace qv::report {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kAt = 1767225600000;  // 2026-01-01T00:00:00Z

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SpoolFault, AFailedCountWriteKeepsTheOldCountOrTheNewWhole) {
  const Day day = Day::of_millis(kAt);
  for (int error : {ENOSPC, EIO}) {
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE("errno " + std::to_string(error) + ", step " + std::to_string(n));
      testing::TempDir dir;
      const Account account{.uid = getuid(), .gid = getgid(), .home = dir.path().string(), .group_private = false};
      auto spool = Spool::at(dir.path() / "reports", account);
      ASSERT_TRUE(spool) << spool.error();
      ASSERT_EQ(spool->count("k", day).value(), 1u);
      const fs::path counts = dir.path() / "reports" / "counts.json";
      const std::string one = read(counts);

      qv::testing::FaultyOs faulty({.at = n, .error = error, .kind = {}, .from_then_on = false, .torn = true});
      std::expected<std::uint64_t, IoError> counted;
      {
        sys::ScopedOs swap(faulty);
        counted = spool->count("k", day);
      }
      ASSERT_TRUE(faulty.fired());
      ASSERT_FALSE(counted);
      EXPECT_EQ(counted.error().errnum, error);
      const std::string now = read(counts);
      // Only the folder sync, the last step, comes after the new file is in place.
      EXPECT_EQ(now != one, n == 4) << now;
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "reports")) ++files;
      EXPECT_EQ(files, 3u);  // counts.json, pending and feedback

      const std::uint64_t next = spool->count("k", day).value();
      EXPECT_EQ(next, n == 4 ? 3u : 2u);
    }
  }
}

}  // namespace
}  // namespace qv::report
