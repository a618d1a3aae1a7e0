#include "qv-sys/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv::sys {
namespace {

// The texts messages and tests are built from, for a known number and for
// one the system has no text for.
TEST(OsError, TextsForKnownAndUnknownNumbers) {
  EXPECT_EQ(os_error_description(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_description(9999), "Unknown error 9999");
  EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
  EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
  EXPECT_EQ(os_error_text_unnumbered(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text_unnumbered(9999), "Unknown error (os error 9999)");
  EXPECT_EQ(failure_text("open /x", ENOTDIR), "open /x: Not a directory");
}

TEST(OsError, ErrnoNames) {
  EXPECT_EQ(errno_name(ENOENT), "ENOENT");
  EXPECT_EQ(errno_name(EPERM), "EPERM");
  EXPECT_EQ(errno_name(0), "UnknownErrno");
  EXPECT_EQ(errno_name(-1), "UnknownErrno");
  EXPECT_EQ(errno_name(9999), "UnknownErrno");
}

}  // namespace
}  // namespace qv::sys
