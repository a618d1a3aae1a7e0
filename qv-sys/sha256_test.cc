/*
 * Checks the one-shot, running and descriptor digests against the same known values, and the hex
 * form on bytes that need care.
 */
#include "qv-sys/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace qv::sys {
namespace {

constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownDigestsAlikeOneShotRunningAndFromADescriptor) {
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(sha256_hex(""), kEmpty);

  Sha256 running;
  EXPECT_EQ(hex(running.digest()), kEmpty);
  running.update("a").update("b");
  const Sha256 copy = running;  // a copy goes on alone
  running.update("c");
  EXPECT_EQ(hex(running.digest()), kAbc);
  EXPECT_EQ(hex(running.digest()), kAbc) << "reading the digest leaves the state as it is";
  EXPECT_EQ(hex(copy.digest()), sha256_hex("ab"));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  // With the write end open, the read after "abc" would block instead of reporting the end.
  close(fds[1]);
  EXPECT_EQ(sha256_hex_of_fd(fds[0]), kAbc);
  close(fds[0]);
  EXPECT_EQ(sha256_hex_of_fd(fds[0]), std::unexpected(EBADF));
}

TEST(Sha256, HexIsTwoLowercaseDigitsAByte) {
  // The explicit length keeps the leading zero byte, which would otherwise end the literal; 0x0f
  // shows that a high zero digit is kept.
  EXPECT_EQ(hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hex(""), "");
}

}  // namespace
}  // namespace qv::sys
