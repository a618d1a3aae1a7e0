/*
 * Turns the text of single cells into integers and doubles and recognises blank text. Number cells
 * go through parse_num_with, which tries missing-value texts first, then a fast exact path for
 * plain decimals, then the infinity words, and last the general decimal conversion. Cells with a
 * leading "+" can take a separate digit-by-digit route whose rounding may differ in the last bits,
 * so the two routes must not be merged. Text that isn't a number gives NaN or an empty optional,
 * not an error.
 */
#include "qv-data/table/cells.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace qv::table {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool digit(char c) { return c >= '0' && c <= '9'; }

// Entry k is the double nearest to 10^k, made once and shared read-only.
const std::array<double, 309>& pow10_table() {
  // A local static is initialised once even when several threads make the first call.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int k = 0; k <= 308; ++k) {
      std::string text = "1e" + std::to_string(k);
      std::from_chars(text.data(), text.data() + text.size(), t[k]);
    }
    return t;
  }();
  return table;
}

// Correctly rounded decimal conversion of an unsigned decimal text already
// checked for its form.
double decimal_to_double(std::string_view digits) {
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars leaves v unchanged in this case, so returning v would turn "1e400" into 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: strtod answers with infinity, 0 or the subnormal.
    std::string copy(digits);
    // strtod needs a terminating zero, which a string_view doesn't promise.
    return std::strtod(copy.c_str(), nullptr);
  }
  return v;
}

// sign? (digits [. digits?] | . digits) ([eE] sign? digits)?, nothing else.
bool decimal_form(std::string_view t) {
  std::size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < n && digit(t[i])) ++i, ++mantissa_digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && digit(t[i])) ++i, ++mantissa_digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+"
  // don't.
  if (mantissa_digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

// Ignores the case of ASCII letters in text only; the second argument must already be in lower
// case.
bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool python_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_python_blank(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    char32_t c = p[i];
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off at the end of the text counts as not blank, which also keeps the reads
    // below inside the text.
    if (i + len > n) return false;
    // For the bytes C2 A0 this gives 2 << 6 | 0x20 = 0xA0, the no-break space.
    if (len == 2) c = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
    if (len == 3) c = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    if (len == 4) c = 0x10000;  // no whitespace beyond the first plane
    if (!python_space(c)) return false;
    i += len;
  }
  return true;
}

// At most 19 digits whose value fits 2^53, scaled by at most 10^22, are one
// exact operation on exact doubles and so correctly rounded.
std::optional<double> plain_decimal(std::string_view t) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = t.data();
  const char* const end = p + t.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // More than 19 digits may wrap m; such texts are refused below anyway.
  std::uint64_t m = 0;
  const char* digits_start = p;
  for (; p < end && digit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  auto digits = static_cast<std::size_t>(p - digits_start), scale = std::size_t{0};
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    for (; p < end && digit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    scale = static_cast<std::size_t>(p - fraction);
    digits += scale;
  }
  // An exponent, a space or any other leftover character makes p != end and leaves the text to the
  // slower path. "-12.50" gives m = 1250 and scale 2, so 1250 / 100 = 12.5, and the sign is put on
  // last.
  if (digits == 0 || digits > 19 || p != end || m > (std::uint64_t{1} << 53) || scale > 22) return std::nullopt;
  double v = static_cast<double>(m) / kPow10[scale];
  return negative ? -v : v;
}

std::optional<std::int64_t> parse_int_cell(std::string_view cell) {
  std::string_view t = trim_cell(cell);
  if (t.empty()) return std::nullopt;
  bool negative = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (!digit(c)) return std::nullopt;
    // Tests before multiplying, so v * 10 + 9 can't wrap. Once v is at the maximum, it stays there
    // and fails the range tests below.
    if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      // Beyond 19 digits of value: certainly out of range, but keep checking it is all digits.
      v = std::numeric_limits<std::uint64_t>::max();
      continue;
    }
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    // The negative range reaches one further, so -9223372036854775808 is accepted. Subtracting in
    // unsigned arithmetic avoids negating a signed value that has no positive counterpart.
    if (v > kMax + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - v);
  }
  if (v > kMax) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

double parse_num_with(std::string_view c, bool plus) {
  std::string_view t = trim_cell(c);
  // Empty text is a missing-value token too, so t[0] exists from here on.
  if (is_na_token(t)) return kNaN;
  if (!plus || t[0] != '+') {
    // Plain decimals, the bulk of a price file, in one pass.
    if (auto fast = plain_decimal(t)) return *fast;
  }
  char lead = c.size() > 1 && (c[0] == '+' || c[0] == '-') ? c[1] : c.empty() ? '\0' : c[0];
  // The infinity words are compared with the untrimmed cell, so "inf" is infinite while " inf"
  // ends as NaN in the character test below. The lengths 3 and 9 are those of "inf" and
  // "+infinity".
  if ((lead == 'i' || lead == 'I') && c.size() >= 3 && c.size() <= 9) {
    if (lower_equals(c, "inf") || lower_equals(c, "+inf") || lower_equals(c, "infinity") ||
        lower_equals(c, "+infinity"))
      return kInf;
    if (lower_equals(c, "-inf") || lower_equals(c, "-infinity")) return -kInf;
  }
  if (t.empty()) return kNaN;
  for (char ch : t)
    if (!digit(ch) && ch != '+' && ch != '-' && ch != '.' && ch != 'e' && ch != 'E') return kNaN;
  if (plus && t[0] == '+') return pandas_plus_xstrtod(t);
  if (!decimal_form(t)) return kNaN;
  bool negative = t[0] == '-';
  // from_chars accepts no leading "+", so the sign is taken off here and put back after the
  // conversion.
  if (t[0] == '+' || t[0] == '-') t.remove_prefix(1);
  double v = decimal_to_double(t);
  return negative ? -v : v;
}

double pandas_plus_xstrtod(std::string_view text) {
  const auto& pow10 = pow10_table();
  // Starts behind the "+", which the caller must have checked. The value is built as m times 10^x.
  std::size_t i = 1, n = text.size();
  std::uint64_t m = 0;
  int significant = 0;
  std::int64_t x = 0;
  bool seen = false;

  while (i < n && text[i] == '0') ++i, seen = true;
  while (i < n && digit(text[i])) {
    // Only 17 significant digits enter m. Further digits before the point raise x instead, and
    // those after it are dropped. "+0.0012" gives m = 12 and x = -4, so 12 / 10^4.
    if (significant < 17) {
      m = m * 10 + static_cast<unsigned>(text[i] - '0');
      ++significant;
    } else {
      ++x;
    }
    ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (significant == 0)
      while (i < n && text[i] == '0') ++i, --x, seen = true;
    while (i < n && digit(text[i])) {
      if (significant < 17) {
        m = m * 10 + static_cast<unsigned>(text[i] - '0');
        ++significant;
        --x;
      }
      ++i;
    }
  }
  // Zeros are not significant but still make a number: "+0" is 0, while "+." is NaN.
  if (significant == 0 && !seen) return kNaN;

  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < n && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
    // Without a digit after the "e", i stays on the "e" and the text ends as NaN below.
    if (j < n && digit(text[j])) {
      std::int64_t e = 0;
      bool overflow = false;
      while (j < n && digit(text[j])) {
        int d = text[j] - '0';
        if (!overflow && e > (std::numeric_limits<std::int64_t>::max() - d) / 10) overflow = true;
        if (!overflow) e = e * 10 + d;
        ++j;
      }
      // Digits are scanned to the end even after an overflow, so trailing text gives NaN before
      // the overflow is turned into 0 or infinity.
      if (j != n) return kNaN;
      if (overflow) return negative || m == 0 ? 0.0 : kInf;
      if (negative) e = -e;
      // Saturate: a sum beyond the 64-bit range acts as that extreme.
      if (__builtin_add_overflow(x, e, &x))
        x = e > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      i = j;
    }
  }
  if (i != n) return kNaN;

  // These range tests keep each table index within 0 to 308, also for a saturated x.
  if (x > 308) return m == 0 ? 0.0 : kInf;
  double v = static_cast<double>(m);
  if (x > 0) return v * pow10[x];
  if (x >= -308) return v / pow10[-x];
  // One table entry can't hold such a power, so it is split: x = -320 divides by 10^12 and then by
  // 10^308.
  if (x >= -616) return v / pow10[-308 - x] / pow10[308];
  return 0.0;
}

}  // namespace qv::table
