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

// One U+FFFD for each maximal invalid part, or for each byte that starts no
// valid sequence: the two differ only where a bad part is longer than a byte.
TEST(LossyUtf8, ReplacesInvalidInputByItsUnit) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, maximal_prefix, each_byte;
  };
  const Case cases[] = {
      {"plain/\xC3\xA9", "plain/\xC3\xA9", "plain/\xC3\xA9"},
      {"a\xff" "b", "a" + r + "b", "a" + r + "b"},
      // A truncated three-byte sequence is one maximal invalid part.
      {"\xE2\x82x", r + "x", r + r + "x"},
      {"\xF0\x9F(\x80", r + "(" + r, r + r + "(" + r},
      // Surrogates encoded in UTF-8 are invalid byte by byte.
      {"\xED\xA0\x80", r + r + r, r + r + r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in, Replace::maximal_prefix), c.maximal_prefix) << testing::PrintToString(c.in);
    EXPECT_EQ(lossy_utf8(c.in, Replace::each_byte), c.each_byte) << testing::PrintToString(c.in);
  }
}

TEST(NextCodePoint, DecodesValidSequencesAndStopsAtInvalidOnes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE0\x80\xAF";
  std::size_t i = 0;
  std::u32string got;
  char32_t c = 0;
  while (next_code_point(text, i, c)) got += c;
  EXPECT_EQ(got, U"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(i, 10u);  // left at the overlong form
  EXPECT_EQ(c, U'\U0001F600');
  EXPECT_TRUE(is_utf8(text.substr(0, 10)));
  EXPECT_FALSE(is_utf8(text));
}

TEST(FirstChars, CountsCharactersNotBytes) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string_view out;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"\xC3\xA9\xE2\x82\xACx", 2, "\xC3\xA9\xE2\x82\xAC"},  // never inside a sequence
      {"\xFF\xFEz", 2, "\xFF\xFE"},                              // invalid bytes count one each
      {"", 3, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.in, c.n), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace qv::sys
