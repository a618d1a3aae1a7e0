/*
 * Checks how literals parsed from Python source are read as numbers, compared with integers and
 * recognised as False, and where int_str raises its flag. The first two tests go through a parsed
 * module; the last builds big integers directly and has to manage the shared raised flag itself.
 */
#include "qv-sentinel/facts/constants.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qv-sentinel/parse_fixture.h"

namespace qv::facts {
namespace {

using sentinel_testing::first_value;
using sentinel_testing::module_of;
using sentinel_testing::num_text;

TEST(Constants, NumbersOfConstants) {
  struct Case { const char* src; const char* want; };
  // A literal too large for a double, 1e400, is still a float, with the value infinity. The source
  // -5 is a UnaryOp around the Constant 5, so it has no constant number.
  for (auto c : {Case{"5", "int 5"}, Case{"0x10", "int 16"},
                 Case{"123456789012345678901234567890", "int 123456789012345678901234567890"},
                 Case{"2.5", "float 2.5"}, Case{"1e400", "float inf"}, Case{"True", "-"}, Case{"False", "-"},
                 Case{"1j", "-"}, Case{"'5'", "-"}, Case{"b'5'", "-"}, Case{"None", "-"}, Case{"...", "-"},
                 Case{"-5", "-"}, Case{"x", "-"}}) {
    auto m = module_of(c.src);
    EXPECT_EQ(num_text(num_const(first_value(*m))), c.want) << c.src;
  }
}

TEST(Constants, IntegerEqualityAndFalse) {
  struct Case { const char* src; std::int64_t n; bool eq; bool is_false; };
  // Equality is wider than num_const: True and 0j match here although they have no number there.
  // 9223372036854775808 is one above INT64_MAX and must compare unequal instead of wrapping.
  for (auto c : {Case{"1", 1, true, false}, Case{"1.0", 1, true, false}, Case{"True", 1, true, false},
                 Case{"False", 0, true, true}, Case{"0", 0, true, false}, Case{"0.0", 0, true, false},
                 Case{"-0.0", 0, false, false},  // a UnaryOp, not a Constant
                 Case{"-1", -1, false, false}, Case{"0j", 0, true, false}, Case{"1.5", 1, false, false},
                 Case{"'1'", 1, false, false}, Case{"None", 0, false, false}, Case{"x", 0, false, false},
                 Case{"9223372036854775807", INT64_MAX, true, false},
                 Case{"9223372036854775808", INT64_MAX, false, false},
                 Case{"9007199254740993.0", 9007199254740993, false, false},  // the float is 2**53
                 Case{"9007199254740992.0", 9007199254740992, true, false}}) {
    auto m = module_of(c.src);
    EXPECT_EQ(const_eq_int(first_value(*m), c.n), c.eq) << c.src;
    EXPECT_EQ(const_is_false(first_value(*m)), c.is_false) << c.src;
  }
}

TEST(Constants, IntTextDigitLimit) {
  struct Case { std::string digits; bool negative; bool raises; };
  // The cases sit on both sides of the limit: 4300 digits pass, even with a minus that makes 4301
  // characters, while a 1 followed by 4300 zeros has 4301 digits and raises.
  for (const auto& c : {Case{std::string(4300, '7'), true, false}, Case{std::string(4300, '9'), false, false},
                        Case{"1" + std::string(4300, '0'), false, true}, Case{"1" + std::string(4300, '0'), true, true},
                        Case{"0", false, false}}) {
    num::BigInt v = *num::BigInt::parse(c.digits, 10);
    if (c.negative) v = -v;
    // int_str never clears the flag, so without this reset a raising case would make the following
    // "0" case fail.
    num::set_raised(false);
    std::string s = int_str(v);
    EXPECT_EQ(s, (c.negative ? "-" : "") + c.digits);
    EXPECT_EQ(num::raised(), c.raises) << c.digits.size() << " digits";
  }
  // Tests that run afterwards must not start with the flag set.
  num::set_raised(false);
}

}  // namespace
}  // namespace qv::facts
