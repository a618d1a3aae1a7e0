/*
 * Runs untrusted_up_to over a table of short inputs, then over one long text. The table takes
 * characters from the escaped ranges, several at the edges, with neighbours just outside that must
 * pass unchanged, and then cuts at a limit of 10.
 */
#include "quorvel-mcp/core/untrusted.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::mcp::text {
namespace {

// The name is printed when a case fails, since many of the inputs cannot be seen.
struct Case {
  const char* name;
  std::string in;
  std::size_t limit;
  std::string out;
};

TEST(UntrustedText, EscapesCutsAndKeeps) {
  // The input with a nul is given its length, as the string would otherwise end at the nul. Some
  // literals are split before "b" because a hex escape would take that letter as another digit. At
  // a limit of 10 there are 7 bytes before the dots: "abcde" and a two-byte letter fill them
  // exactly, while "abcde" and a line feed need 5 + 8 = 13, so the escape is left out whole.
  const Case cases[] = {
      {"empty", "", 2048, ""},
      {"line feed", "a\nb", 2048, "a\\u{000a}b"},
      {"tab and nul", std::string("\t\0x", 3), 2048, "\\u{0009}\\u{0000}x"},
      {"c1 control", "\xC2\x85", 2048, "\\u{0085}"},
      {"delete", "\x7F", 2048, "\\u{007f}"},
      {"right-to-left override", "\xE2\x80\xAE", 2048, "\\u{202e}"},
      {"arabic letter mark", "\xD8\x9C", 2048, "\\u{061c}"},
      {"zero-width space", "\xE2\x80\x8B", 2048, "\\u{200b}"},
      {"word joiner", "\xE2\x81\xA0", 2048, "\\u{2060}"},
      {"U+2065 passes", "\xE2\x81\xA5", 2048, "\xE2\x81\xA5"},
      {"isolate", "\xE2\x81\xA9", 2048, "\\u{2069}"},
      {"byte order mark", "\xEF\xBB\xBF", 2048, "\\u{feff}"},
      {"interlinear annotation", "\xEF\xBF\xBB", 2048, "\\u{fffb}"},
      {"letters pass", "caf\xC3\xA9 \xE6\x97\xA5", 2048, "caf\xC3\xA9 \xE6\x97\xA5"},
      // Invisible characters that can hide instructions from the user.
      {"soft hyphen", "a\xC2\xAD" "b", 2048, "a\\u{00ad}b"},
      {"combining grapheme joiner", "\xCD\x8F", 2048, "\\u{034f}"},
      {"mongolian vowel separator", "\xE1\xA0\x8E", 2048, "\\u{180e}"},
      {"variation selector 1", "\xEF\xB8\x80", 2048, "\\u{fe00}"},
      {"variation selector 16", "\xEF\xB8\x8F", 2048, "\\u{fe0f}"},
      {"after the variation selectors", "\xEF\xB8\x90", 2048, "\xEF\xB8\x90"},
      {"tag space", "\xF3\xA0\x80\xA0", 2048, "\\u{e0020}"},
      {"first tag", "\xF3\xA0\x80\x80", 2048, "\\u{e0000}"},
      {"cancel tag", "\xF3\xA0\x81\xBF", 2048, "\\u{e007f}"},
      {"variation selector 17", "\xF3\xA0\x84\x80", 2048, "\\u{e0100}"},
      {"variation selector 256", "\xF3\xA0\x87\xAF", 2048, "\\u{e01ef}"},
      {"after the supplement", "\xF3\xA0\x87\xB0", 2048, "\xF3\xA0\x87\xB0"},
      {"tag text spelling a hidden word", "ok\xF3\xA0\x81\xA8\xF3\xA0\x81\xA9", 2048, "ok\\u{e0068}\\u{e0069}"},
      {"ten letters at ten", "abcdefghij", 10, "abcdefg..."},
      {"seven letters at ten", "abcdefg", 10, "abcdefg"},
      {"eight letters at ten", "abcdefgh", 10, "abcdefg..."},
      {"escape never split", "abcde\n", 10, "abcde..."},
      {"multibyte never split", "abcdef\xC3\xA9", 10, "abcdef..."},
      {"multibyte that fits", "abcde\xC3\xA9", 10, "abcde\xC3\xA9"},
      {"invalid UTF-8", "a\xFF" "b", 2048, "a\xEF\xBF\xBD" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(untrusted_up_to(c.in, c.limit), c.out) << c.name;
  }
}

TEST(UntrustedText, LongTextEndsWithinTheLimit) {
  const std::string long_text(5000, 'x');
  const std::string out = untrusted_up_to(long_text, 2048);
  // 2045 letters and three dots fill the limit exactly.
  EXPECT_EQ(out.size(), 2048u);
  EXPECT_TRUE(out.ends_with("..."));
  EXPECT_EQ(out.substr(0, 2045), std::string(2045, 'x'));
}

}  // namespace
}  // namespace qv::mcp::text
