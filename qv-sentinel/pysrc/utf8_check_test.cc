/*
 * Compares utf8_error with the exact texts of Python's codec, over valid, truncated, overlong,
 * surrogate and out-of-range input. An empty expected text stands for valid bytes.
 */
#include "qv-sentinel/pysrc/utf8_check.h"

#include <gtest/gtest.h>

namespace qv::pysrc {
namespace {

TEST(Utf8Check, MessagesOfPythonsCodec) {
  // Expected texts as Python's bytes.decode("utf-8") gives them.
  struct Case { std::string_view bytes; const char* want; };
  // A \x escape takes in every hex digit after it, so the broken sequences are followed by "(",
  // which is not one. That byte is not counted in the range: E2 82 ( reports 0-1. Where the second
  // byte is already out of bounds for its lead, as in ED A0 or F4 90, only the lead byte is
  // reported; F4 8F BF BF is the highest code point and passes.
  for (auto c : {
           Case{"plain ascii", ""},
           Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", ""},
           Case{"ab\xFF", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
           Case{"\xE2\x82(", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
           Case{"\xE2(", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
           Case{"\xC3", "'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data"},
           Case{"x\xE2\x82", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
           Case{"\xED\xA0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
           Case{"\xF0\x9F\x98", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
           Case{"\xF0\x9F\x98(", "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte"},
           Case{"\xF5", "'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte"},
           Case{"\xC0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
           Case{"\xE0\x80", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
           Case{"\xF4\x90", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
           Case{"\xF4\x8F\xBF\xBF", ""},
           Case{"\x80", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
       }) {
    auto e = utf8_error(c.bytes);
    // No error becomes "", which matches the rows of valid bytes.
    EXPECT_EQ(e.value_or(""), c.want) << c.want;
  }
}

}  // namespace
}  // namespace qv::pysrc
