/*
 * Checks the keyed hash against published vectors, once in a single call chain and once split over
 * two updates, reading the digest twice to show that reading leaves the state unchanged.
 */
#include "qv-sys/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::sys {
namespace {

// RFC 4231's test cases 1, 2, 6 (a key longer than a block) and 7.
TEST(HmacSha256, MatchesTheStandardsVectors) {
  struct Case {
    std::string key, data, mac;
  };
  // The 131-byte keys take the path that hashes the key first; the 20-byte and 4-byte ones are
  // zero-padded.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(HmacSha256(c.key).update(c.data).digest()), c.mac) << c.data;
    // Fed in pieces, and asked twice, it answers the same.
    HmacSha256 pieces(c.key);
    // substr(5) throws on data shorter than five bytes, so a new case needs at least that many.
    pieces.update(c.data.substr(0, 5)).update(c.data.substr(5));
    EXPECT_EQ(hex(pieces.digest()), c.mac);
    EXPECT_EQ(hex(pieces.digest()), c.mac);
  }
}

}  // namespace
}  // namespace qv::sys
