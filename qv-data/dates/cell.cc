/*
 * Reads one text cell into year, month and day, a time of day and a zone offset. parse_cell trims
 * the text and tries fixed_iso; if that declines, it splits the text into tokens and walks them
 * once with a cursor: read_date first, then the time, an am or pm, and the zone. The cursor is the
 * shared state, and each step leaves it on the first token it did not use, so tokens left at the
 * end make the cell Unrecognized. Refused is kept for stray Unicode spaces at the edges and for
 * overlong fractions.
 */
#include "qv-data/dates/cell.h"

#include <array>

#include "qv-data/table/cells.h"

namespace qv::dates {

namespace {

// src points into the caller's text, so a token must not outlive the cell it came from.
struct Tok {
  enum class Kind : std::uint8_t { Number, Word, Punct, Space };
  Kind kind;
  std::string_view src;  // as written; words are compared folded
};

// Cells are short; a fixed buffer keeps the column parse free of allocation.
constexpr std::size_t kMaxTokens = 48;

struct Toks {
  std::array<Tok, kMaxTokens> items;
  std::size_t size = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_is(const Tok& t, std::string_view lower_text) {
  if (t.kind != Tok::Kind::Word || t.src.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < lower_text.size(); ++i)
    if (lower(t.src[i]) != lower_text[i]) return false;
  return true;
}

// The non-ASCII spaces and the separators U+001C..U+001F that Python counts
// as whitespace but the cell trim leaves in place.
bool nonstandard_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character that starts at i. The lead byte gives the number of bytes that
// follow and its own low bits: for C2 A0, extra is 1, C2 & 1F is 2, and (2 << 6) | 20 is A0. The
// input is not validated, but a sequence cut short stops at the end of the text.
char32_t decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Splits the text into runs of digits, letters or blanks and single punctuation marks. False for
// any other character and for a cell of more than 48 tokens, both of which parse_cell reports as
// Unrecognized.
bool tokenize(std::string_view s, Toks& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (out.size == kMaxTokens) return false;
    char c = s[i];
    std::size_t j = i + 1;
    Tok::Kind kind;
    if (is_digit(c)) {
      while (j < s.size() && is_digit(s[j])) ++j;
      kind = Tok::Kind::Number;
    } else if (is_alpha(c)) {
      while (j < s.size() && is_alpha(s[j])) ++j;
      kind = Tok::Kind::Word;
    } else if (c == ' ' || c == '\t') {
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      kind = Tok::Kind::Space;
    } else if (c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':') {
      kind = Tok::Kind::Punct;
    } else {
      return false;
    }
    out.items[out.size++] = Tok{kind, s.substr(i, j - i)};
    i = j;
  }
  return true;
}

// Has no overflow check: the callers limit the length first, to six digits at most.
std::int64_t digits_value(std::string_view d) {
  std::int64_t v = 0;
  for (char c : d) v = v * 10 + (c - '0');
  return v;
}

struct Cur {
  const Toks& t;
  std::size_t pos = 0;

  // Null past the last token, which lets punct, space and number look ahead without bounds checks
  // of their own.
  const Tok* at(std::size_t k = 0) const { return pos + k < t.size ? &t.items[pos + k] : nullptr; }
  bool end() const { return pos >= t.size; }
  bool punct(char c, std::size_t k = 0) const {
    auto* p = at(k);
    return p && p->kind == Tok::Kind::Punct && p->src[0] == c;
  }
  bool space(std::size_t k = 0) const {
    auto* p = at(k);
    return p && p->kind == Tok::Kind::Space;
  }
  bool number(std::size_t k = 0) const {
    auto* p = at(k);
    return p && p->kind == Tok::Kind::Number;
  }
  // A Number token of min..max digits: its value, advancing.
  std::optional<std::int64_t> num(std::size_t min, std::size_t max) {
    auto* p = at();
    if (!p || p->kind != Tok::Kind::Number || p->src.size() < min || p->src.size() > max) return std::nullopt;
    ++pos;
    return digits_value(p->src);
  }
  // A month word and an optional dot after it: the month, and whether the dot was taken.
  std::optional<std::pair<int, bool>> month_word() {
    auto* p = at();
    // "september" is the longest month name at 9 letters, so a longer word cannot match and would
    // overrun buf.
    if (!p || p->kind != Tok::Kind::Word || p->src.size() > 9) return std::nullopt;
    char buf[9];
    for (std::size_t i = 0; i < p->src.size(); ++i) buf[i] = lower(p->src[i]);
    auto m = month_of(std::string_view(buf, p->src.size()));
    if (!m) return std::nullopt;
    ++pos;
    bool dot = punct('.');
    if (dot) ++pos;
    return std::pair{*m, dot};
  }
  // After a space separator: an optional comma, then a space.
  bool comma_space() {
    std::size_t save = pos;
    if (punct(',')) ++pos;
    if (space()) {
      ++pos;
      return true;
    }
    // A comma with no space after it is put back, so "Jan 2,2024" fails here.
    pos = save;
    return false;
  }
};

bool date_sep(const Cur& c) { return c.space() || c.punct('-') || c.punct('.') || c.punct('/'); }

struct DatePart {
  CellDate date;
  bool month_then_year = false;  // month word, then the year, the day left out
};

using Unrec = std::unexpected<CellError>;
const Unrec kUnrecognized{CellError{}};

// Needs at least one token and a cursor at position 0. The first token picks the layout: eight or
// four digits put the year first, a word puts the month first, and one or two digits start a day
// or a numeric month. Numbers are split out without a range check, so "20241301" gives month 13.
std::expected<DatePart, CellError> read_date(Cur& c) {
  DatePart out;
  const Tok& first = *c.at();
  auto ymd = [&](std::int64_t y, std::int64_t m, std::int64_t d) {
    out.date.kind = CellDate::Kind::Ymd;
    out.date.a = y, out.date.b = m, out.date.c = d;
  };
  if (first.kind == Tok::Kind::Number && first.src.size() == 8) {
    ymd(digits_value(first.src.substr(0, 4)), digits_value(first.src.substr(4, 2)), digits_value(first.src.substr(6, 2)));
    c.pos = 1;
    return out;
  }
  if (first.kind == Tok::Kind::Number && first.src.size() == 4) {
    std::int64_t year = digits_value(first.src);
    c.pos = 1;
    if (!date_sep(c)) return kUnrecognized;
    const Tok& sep = *c.at();
    bool space_sep = sep.kind == Tok::Kind::Space;
    ++c.pos;
    if (auto mw = c.month_word()) {
      auto [month, dot] = *mw;
      std::size_t after_month = c.pos;
      auto day_number = [&]() -> std::optional<std::int64_t> {
        // A number with a colon after it is an hour, not a day: "2024 Jan 09:30" is the first of
        // January at 09:30.
        if (!c.number() || c.at()->src.size() > 2 || c.punct(':', 1)) return std::nullopt;
        return c.num(1, 2);
      };
      std::optional<std::int64_t> day;
      // In "2024.Jan.05" month_word has already taken the second dot, which is the separator here.
      // A day must then follow, so "2024.Jan." is rejected.
      if (dot && !space_sep && sep.src[0] == '.') {
        day = day_number();
        if (!day) return kUnrecognized;
      } else {
        bool lead = space_sep ? c.comma_space() : (c.punct(sep.src[0]) ? (++c.pos, true) : false);
        if (lead) day = day_number();
        if (!day) {
          // Gives back the separator tried for the day, because parse_cell expects to find the
          // space before a time itself.
          c.pos = after_month;
          bool time_follows = c.space() && c.number(1) && c.punct(':', 2);
          if (!c.end() && !time_follows) return kUnrecognized;
        }
      }
      ymd(year, month, day.value_or(1));
      return out;
    }
    // Blanks may separate the parts only when the month is a word, so "2024 01 05" is rejected.
    if (space_sep) return kUnrecognized;
    auto month = c.num(1, 2);
    if (!month || !c.punct(sep.src[0])) return kUnrecognized;
    ++c.pos;
    auto day = c.num(1, 2);
    if (!day) return kUnrecognized;
    ymd(year, *month, *day);
    return out;
  }
  if (auto mw = c.month_word()) {
    auto [month, dot] = *mw;
    char sep;
    if (c.space()) {
      sep = ' ', ++c.pos;
    } else if (c.punct('-') || c.punct('/')) {
      sep = c.at()->src[0], ++c.pos;
    } else if (c.punct(',') && c.space(1)) {
      sep = ' ', c.pos += 2;
    } else if (dot) {
      // The dot was consumed with the month word, so nothing is skipped here; "Jan.2.2024" still
      // needs a second dot after the day. In "Jan. 2, 2024" the space wins and the dot only marks
      // an abbreviation.
      sep = '.';
    } else {
      return kUnrecognized;
    }
    // Four digits can only be the year, so the day defaults to 1. The flag later makes parse_cell
    // reject "Jan 2024 0930", where the time has no colon.
    if (auto year = c.num(4, 4)) {
      ymd(*year, month, 1);
      out.month_then_year = true;
      return out;
    }
    auto day = c.num(1, 2);
    if (!day) return kUnrecognized;
    if (sep == ' ') {
      if (!c.comma_space()) return kUnrecognized;
    } else {
      if (!c.punct(sep)) return kUnrecognized;
      ++c.pos;
    }
    auto year = c.num(4, 4);
    if (!year) return kUnrecognized;
    ymd(*year, month, *day);
    return out;
  }
  auto a = c.num(1, 2);
  if (!a || !date_sep(c)) return kUnrecognized;
  const Tok& sep = *c.at();
  bool space_sep = sep.kind == Tok::Kind::Space;
  ++c.pos;
  if (auto mw = c.month_word()) {
    auto [month, dot] = *mw;
    // In "02.Jan.2024" the dot after the month is already consumed, so the year comes next.
    // Otherwise the second separator must match the first.
    if (!(dot && !space_sep && sep.src[0] == '.')) {
      if (space_sep) {
        if (!c.comma_space()) return kUnrecognized;
      } else {
        if (!c.punct(sep.src[0])) return kUnrecognized;
        ++c.pos;
      }
    }
    auto year = c.num(4, 4);
    if (!year) return kUnrecognized;
    ymd(*year, month, *a);
    return out;
  }
  if (space_sep) return kUnrecognized;
  auto b = c.num(1, 2);
  if (!b || !c.punct(sep.src[0])) return kUnrecognized;
  ++c.pos;
  auto year = c.num(4, 4);
  if (!year) return kUnrecognized;
  // "01/02/2024" does not say which number is the month, so both are passed on in written order
  // for the caller to decide.
  out.date.kind = CellDate::Kind::Ambiguous;
  out.date.a = *a, out.date.b = *b, out.date.c = *year;
  return out;
}

// A zone suffix: its offset in seconds east of UTC.
std::optional<std::int32_t> parse_zone(Cur& c) {
  const Tok* p = c.at();
  if (!p) return std::nullopt;
  if (p->kind == Tok::Kind::Word) {
    if (p->src == "UTC" || p->src == "GMT" || p->src == "Z" || p->src == "z") {
      ++c.pos;
      return 0;
    }
    return std::nullopt;
  }
  if (!c.punct('+') && !c.punct('-')) return std::nullopt;
  int sign = p->src[0] == '-' ? -1 : 1;
  ++c.pos;
  std::int64_t hours, minutes = 0;
  if (c.number() && c.at()->src.size() == 4) {
    auto v = *c.num(4, 4);
    hours = v / 100, minutes = v % 100;
  } else if (auto h = c.num(2, 2)) {
    hours = *h;
    if (c.punct(':')) {
      ++c.pos;
      auto m = c.num(2, 2);
      if (!m) return std::nullopt;
      minutes = *m;
    }
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes >= 60) return std::nullopt;
  return static_cast<std::int32_t>(sign * (hours * 3600 + minutes * 60));
}

// Decides only whether more than six fraction digits are allowed.
bool iso_fast_path(const Toks& t, std::size_t after_date) {
  const auto& f = t.items[0];
  bool iso_start = f.kind == Tok::Kind::Number &&
                   (f.src.size() == 8 || (f.src.size() == 4 && t.size > 2 && t.items[1].kind == Tok::Kind::Punct &&
                                          t.items[2].kind == Tok::Kind::Number));
  if (!iso_start) return false;
  for (std::size_t i = 0; i < t.size; ++i)
    if (t.items[i].kind == Tok::Kind::Word && t.items[i].src != "T" && t.items[i].src != "Z") return false;
  if (after_date >= t.size) return false;
  auto s = t.items[after_date].src;
  return s == "T" || s == " ";
}

// The fixed shapes that most price files write, "2024-01-02", "2024-01-02
// 15:30:00" and "2024-01-02T15:30:00Z", read without tokenizing; any other
// text, or a time of day out of range, is left to the full grammar.
std::optional<CellDate> fixed_iso(std::string_view s) {
  std::size_t n = s.size();
  const bool zulu = n == 20 && s[19] == 'Z';
  // Dropping the Z from the count lets the 19-character checks below serve both forms.
  if (zulu) n = 19;
  if (n != 10 && n != 19) return std::nullopt;
  auto digit_at = [&](std::size_t i) { return is_digit(s[i]); };
  auto two = [&](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  if (!(digit_at(0) && digit_at(1) && digit_at(2) && digit_at(3) && s[4] == '-' && digit_at(5) && digit_at(6) &&
        s[7] == '-' && digit_at(8) && digit_at(9)))
    return std::nullopt;
  CellDate out;
  out.a = two(0) * 100 + two(2);
  out.b = two(5);
  out.c = two(8);
  if (n == 10) return out;
  if (!((s[10] == ' ' || s[10] == 'T') && digit_at(11) && digit_at(12) && s[13] == ':' && digit_at(14) &&
        digit_at(15) && s[16] == ':' && digit_at(17) && digit_at(18)))
    return std::nullopt;
  std::int64_t hour = two(11), minute = two(14), second = two(17);
  if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
  out.time_of_day_ns = (second + 60 * minute + 3600 * hour) * 1'000'000'000;
  if (zulu) out.offset_seconds = 0;
  return out;
}

// The text must not be empty, which parse_cell has checked by then.
bool starts_or_ends_with_nonstandard_space(std::string_view s) {
  if (nonstandard_space(decode_at(s, 0))) return true;
  // Steps back over UTF-8 continuation bytes, which have the form 10xxxxxx, to the lead byte of
  // the last character.
  std::size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  return nonstandard_space(decode_at(s, last));
}

}  // namespace

std::optional<int> month_of(std::string_view w) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"jan", 1},  {"january", 1}, {"feb", 2},      {"february", 2}, {"mar", 3},     {"march", 3},
      {"apr", 4},  {"april", 4},   {"may", 5},      {"jun", 6},      {"june", 6},    {"jul", 7},
      {"july", 7}, {"aug", 8},     {"august", 8},   {"sep", 9},      {"sept", 9},    {"september", 9},
      {"oct", 10}, {"october", 10}, {"nov", 11},    {"november", 11}, {"dec", 12},   {"december", 12}};
  for (auto [name, m] : kNames)
    if (name == w) return m;
  return std::nullopt;
}

std::expected<CellDate, CellError> parse_cell(std::string_view raw) {
  std::string_view s = table::trim_cell(raw);
  if (s.empty()) return kUnrecognized;
  // May run before the space check, because a match begins with a digit and ends with a digit or
  // Z.
  if (auto fixed = fixed_iso(s)) return *fixed;
  // Must come before tokenize, which would reject these characters too, but as Unrecognized
  // instead of Refused.
  if (starts_or_ends_with_nonstandard_space(s))
    return std::unexpected(CellError{CellError::Kind::Refused, CellError::kNonStandardSpace});
  Toks toks;
  if (!tokenize(s, toks) || toks.size == 0) return kUnrecognized;
  Cur c{toks};
  auto date = read_date(c);
  if (!date) return std::unexpected(date.error());
  CellDate out = date->date;
  if (c.end()) return out;

  std::size_t after_date = c.pos;
  if (!(c.space() || word_is(*c.at(), "t"))) return kUnrecognized;
  ++c.pos;
  if (!c.number()) return kUnrecognized;
  std::int64_t hour, minute, second = 0;
  const Tok* fraction = nullptr;
  auto take_fraction = [&] {
    // A dot without digits after it is left in place, and the check for leftover tokens then
    // rejects the cell.
    if (c.punct('.') && c.number(1)) {
      fraction = c.at(1);
      c.pos += 2;
    }
  };
  // The length of the first number picks the form. Six digits are split by division: "093000" is
  // 93000, giving 9, 930 % 100 = 30 and 0. A fraction is read only after seconds, so "10:30.5" is
  // rejected.
  auto len = c.at()->src.size();
  if (len == 6) {
    auto v = *c.num(6, 6);
    hour = v / 10000, minute = v / 100 % 100, second = v % 100;
    take_fraction();
  } else if (len == 4) {
    if (date->month_then_year) return kUnrecognized;
    auto v = *c.num(4, 4);
    hour = v / 100, minute = v % 100;
  } else {
    auto h = c.num(1, 2);
    if (!h || !c.punct(':')) return kUnrecognized;
    ++c.pos;
    auto m = c.num(2, 2);
    if (!m) return kUnrecognized;
    hour = *h, minute = *m;
    if (c.punct(':')) {
      ++c.pos;
      auto sec = c.num(2, 2);
      if (!sec) return kUnrecognized;
      second = *sec;
      take_fraction();
    }
  }
  // This space may come before am or pm or before the zone; the second skip below serves a zone
  // written after am or pm.
  if (c.space()) ++c.pos;
  if (c.at() && (word_is(*c.at(), "am") || word_is(*c.at(), "pm"))) {
    bool pm = word_is(*c.at(), "pm");
    ++c.pos;
    // Checked before 12 is added, so "13:00 pm" fails. "12:00 am" becomes 0, while "0:30 pm"
    // becomes 12:30.
    if (hour > 12) return kUnrecognized;
    if (pm && hour != 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  if (c.space()) ++c.pos;
  if (!c.end()) {
    auto zone = parse_zone(c);
    if (!zone) return kUnrecognized;
    out.offset_seconds = *zone;
  }
  if (!c.end()) return kUnrecognized;
  if (hour >= 24 || minute >= 60 || second >= 60) return kUnrecognized;
  std::int64_t nanos = 0;
  if (fraction) {
    auto d = fraction->src;
    // Pads or cuts the fraction to nine digits: "5" becomes 500000000, and a tenth digit is
    // dropped without rounding.
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < d.size() ? d[i] - '0' : 0);
    // Comes after all the other checks, so only a cell that is otherwise well formed is Refused
    // for its fraction.
    if (d.size() >= 7 && !iso_fast_path(toks, after_date))
      return std::unexpected(CellError{CellError::Kind::Refused, CellError::kTooManyFractionDigits});
  }
  out.time_of_day_ns = nanos + (second + 60 * minute + 3600 * hour) * 1'000'000'000;
  return out;
}

}  // namespace qv::dates
