#include "quorvel-engine/confirm/vault_day.h"

#include <gtest/gtest.h>

namespace qv::vault {
namespace {

TEST(VaultDayTest, TheDateIsTheBarsDateInItsZone) {
  // 2024-01-02 03:00 UTC is still the 1st in New York.
  const std::int64_t ns = 1704164400LL * 1'000'000'000;
  EXPECT_EQ(day(ns, std::nullopt), "2024-01-02");
  EXPECT_EQ(day(ns, Tz::utc()), "2024-01-02");
  EXPECT_EQ(day(ns, *Tz::parse("America/New_York")), "2024-01-01");
  EXPECT_EQ(day(-1, std::nullopt), "1969-12-31");
}

}  // namespace
}  // namespace qv::vault
