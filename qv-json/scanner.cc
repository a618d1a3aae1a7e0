#include "qv-json/scanner.h"

#include <bit>
#include <cstring>

#include "qv-sys/utf8.h"

namespace qv::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte at or after i that ends a string's plain run: a quote, a
// backslash, a control byte or, when checked, a byte of a UTF-8 sequence.
// Eight bytes a word: a set high bit of a lane flags its byte, and the lowest
// flag is exact because a borrow only runs upwards from a true hit.
std::size_t plain_run_end(std::string_view text, std::size_t i, bool stop_at_non_ascii) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const std::uint64_t non_ascii = stop_at_non_ascii ? highs : 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const std::uint64_t marks = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
    const std::uint64_t hits = (marks & highs) | (w & non_ascii);
    if (hits) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
  }
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) break;
  }
  return i;
}

}  // namespace

void Scanner::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool Scanner::consume(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

Fault Scanner::scan_number(NumberGrammar grammar, NumberToken& out) {
  const std::size_t start = pos_;
  out = NumberToken{};
  if (peek() == '-') {
    out.negative = true;
    ++pos_;
  }
  if (at_end()) return grammar == NumberGrammar::strict ? Fault::eof_in_value : Fault::expected_value;
  if (!is_digit(peek())) return grammar == NumberGrammar::strict ? Fault::bad_number : Fault::expected_value;
  if (peek() == '0') {
    ++pos_;
    if (grammar == NumberGrammar::strict && !at_end() && is_digit(peek())) return Fault::bad_number;
  } else {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && peek() == '.') {
    const std::size_t dot = pos_;
    ++pos_;
    if (at_end() || !is_digit(peek())) {
      if (grammar == NumberGrammar::strict) return at_end() ? Fault::eof_in_value : Fault::bad_number;
      pos_ = dot;
    } else {
      out.integral = false;
      while (!at_end() && is_digit(peek())) ++pos_;
    }
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    const std::size_t e = pos_;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end() || !is_digit(peek())) {
      if (grammar == NumberGrammar::strict) return at_end() ? Fault::eof_in_value : Fault::bad_number;
      pos_ = e;
    } else {
      out.integral = false;
      while (!at_end() && is_digit(peek())) ++pos_;
    }
  }
  out.text = text_.substr(start, pos_ - start);
  return Fault::none;
}

Fault Scanner::hex4(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ + i >= text_.size()) return Fault::bad_hex_escape;
    int h = hex_value(static_cast<unsigned char>(text_[pos_ + i]));
    if (h < 0) return Fault::bad_hex_escape;
    unit = unit * 16 + static_cast<std::uint32_t>(h);
  }
  pos_ += 4;
  return Fault::none;
}

Fault Scanner::scan_string(std::string& out, LoneSurrogates lone, bool validate_utf8) {
  out.clear();
  ++pos_;  // opening quote
  while (true) {
    // Copy the plain run in one go: the common case for keys and texts.
    const std::size_t run = plain_run_end(text_, pos_, validate_utf8);
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (at_end()) return Fault::eof_in_string;
    unsigned char c = peek();
    if (c == '"') {
      ++pos_;
      return Fault::none;
    }
    if (c < 0x20) return Fault::control_character;
    if (c >= 0x80) {
      const sys::Utf8Sequence seq = sys::utf8_sequence(text_, pos_);
      if (!seq.valid()) return Fault::invalid_utf8;
      out.append(text_.data() + pos_, seq.length);
      pos_ += seq.length;
      continue;
    }
    // A backslash.
    ++pos_;
    if (at_end()) return Fault::eof_in_string;
    char esc = text_[pos_];
    switch (esc) {
      case '"': out += '"'; ++pos_; continue;
      case '\\': out += '\\'; ++pos_; continue;
      case '/': out += '/'; ++pos_; continue;
      case 'b': out += '\b'; ++pos_; continue;
      case 'f': out += '\f'; ++pos_; continue;
      case 'n': out += '\n'; ++pos_; continue;
      case 'r': out += '\r'; ++pos_; continue;
      case 't': out += '\t'; ++pos_; continue;
      case 'u': break;
      default: return Fault::bad_escape;
    }
    ++pos_;
    std::uint32_t unit;
    if (Fault f = hex4(unit); f != Fault::none) return f;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const std::size_t after_high = pos_;
      if (text_.substr(pos_, 2) == "\\u") {
        pos_ += 2;
        std::uint32_t low;
        if (Fault f = hex4(low); f != Fault::none) return f;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          sys::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
        pos_ = after_high;  // the second escape is read again on its own
      }
      if (lone == LoneSurrogates::refuse) return Fault::lone_surrogate;
      sys::append_utf8(out, 0xFFFD);
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (lone == LoneSurrogates::refuse) return Fault::lone_surrogate;
      sys::append_utf8(out, 0xFFFD);
      continue;
    }
    sys::append_utf8(out, unit);
  }
}

Scanner::LineColumn Scanner::line_column(std::size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start + 1};
}

}  // namespace qv::json
