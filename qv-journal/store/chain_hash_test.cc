/*
 * Checks the text form of a digest in both directions against the known SHA-256 of "abc", then
 * checks that near misses of that form are refused.
 */
#include "qv-journal/store/chain_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::chain {
namespace {

TEST(ChainHash, DigestTextsReadBackOnlyInTheirOwnForm) {
  // hashlib.sha256(b"abc").hexdigest()
  const std::string abc = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_EQ(sha("abc"), abc);
  auto read = digest_of_text(abc);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, sys::sha256("abc"));
  EXPECT_EQ(digest_str(*read), abc);

  // A valid text has 7 + 64 = 71 characters. Each entry breaks one rule: no text, no digits, 70 or
  // 72 characters, a prefix or digits in capitals, a "g" among the digits, or a prefix with one
  // part changed.
  const std::vector<std::string> others = {
      "",
      "sha256:",
      abc.substr(0, abc.size() - 1),
      abc + "0",
      "SHA256:" + abc.substr(7),
      "sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
      "sha256:ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "sha512:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
  };
  for (const auto& text : others) EXPECT_FALSE(digest_of_text(text)) << text;
}

}  // namespace
}  // namespace qv::chain
