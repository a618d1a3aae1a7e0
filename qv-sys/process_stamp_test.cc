#include "qv-sys/process_stamp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::sys {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

TEST(HolderGone, OnlyWhenNoProcessHoldsTheIdOrAYoungerOneDoes) {
  // This process held its id a moment ago and holds it still.
  EXPECT_FALSE(holder_gone(::getpid(), system_clock::now()));
  EXPECT_FALSE(holder_gone(::getpid(), system_clock::now() - std::chrono::seconds(1)));
  // Long before this process began, another held its id.
  EXPECT_TRUE(holder_gone(::getpid(), system_clock::now() - hours(24 * 365 * 30)));
  // A child that ended and was reaped holds nothing.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(holder_gone(child, system_clock::now()));
}

}  // namespace
}  // namespace qv::sys
