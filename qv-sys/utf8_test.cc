#include "qv-sys/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::sys {
namespace {

// Lengths and faults as Python's UTF-8 codec reports them: the bad part's
// length is its end minus its start; the faults are its three reasons.
TEST(Utf8Sequence, AgreesWithPythonsCodec) {
  using Fault = Utf8Sequence::Fault;
  struct Case {
    std::string bytes;
    std::size_t length;
    Fault fault;
  };
  const Case cases[] = {
      {"a", 1, Fault::none},
      {"\xc3\xa9", 2, Fault::none},
      {"\xe2\x82\xac", 3, Fault::none},
      {"\xf0\x9f\x98\x80", 4, Fault::none},
      {"\xe0\xa0\x80", 3, Fault::none},
      {"\xed\x9f\xbf", 3, Fault::none},
      {"\xf4\x8f\xbf\xbf", 4, Fault::none},
      {"\xc0\xaf", 1, Fault::start_byte},  // overlong lead
      {"\xc1\xbf", 1, Fault::start_byte},
      {"\xf5\x80\x80\x80", 1, Fault::start_byte},
      {"\xff", 1, Fault::start_byte},
      {"\x80", 1, Fault::start_byte},                     // a lone continuation byte
      {"\xe0\x80\xaf", 1, Fault::continuation_byte},      // overlong three-byte form
      {"\xed\xa0\x80", 1, Fault::continuation_byte},      // a surrogate
      {"\xf0\x80\x80\x80", 1, Fault::continuation_byte},  // overlong four-byte form
      {"\xf4\x90\x80\x80", 1, Fault::continuation_byte},  // past U+10FFFF
      {"\xe2(\xa1", 1, Fault::continuation_byte},
      {"\xf0\x9f(\x80", 2, Fault::continuation_byte},  // the longest valid prefix
      {"\xc3", 1, Fault::end_of_data},
      {"\xe2\x82", 2, Fault::end_of_data},
      {"\xf0\x9f\x98", 3, Fault::end_of_data},
  };
  for (const Case& c : cases) {
    const Utf8Sequence seq = utf8_sequence(c.bytes, 0);
    EXPECT_EQ(seq.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(seq.fault, c.fault) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Sequence, ReadsFromItsPosition) {
  const std::string text = "ab\xe2\x82\xac" "c";
  EXPECT_EQ(utf8_sequence(text, 2).length, 3u);
  EXPECT_TRUE(utf8_sequence(text, 5).valid());
  EXPECT_FALSE(utf8_sequence(text, 3).valid());
}

}  // namespace
}  // namespace qv::sys
