// UTF-8 one sequence at a time: the check of the sequence at a position, its
// code point, one code point written out, and text with invalid input replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::sys {

// The sequence that starts at s[i] (i < s.size()), checked strictly: no
// overlong forms, no surrogates, nothing past U+10FFFF. The faults are the
// three of Python's UTF-8 codec.
struct Utf8Sequence {
  enum class Fault { none, start_byte, continuation_byte, end_of_data };
  // A valid sequence's length; for an invalid one the bytes of the longest
  // prefix of a valid sequence, at least 1 (the unit a decoder replaces).
  std::size_t length;
  Fault fault;
  bool valid() const { return fault == Fault::none; }
};

inline Utf8Sequence utf8_sequence(std::string_view s, std::size_t i) {
  using Fault = Utf8Sequence::Fault;
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {1, Fault::none};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, Fault::start_byte};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, Fault::end_of_data};
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) return {k, Fault::continuation_byte};
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, Fault::none};
}

// The position of the first byte at or after i that is not ASCII (s.size()
// when there is none), eight bytes at a time: most text is ASCII.
inline std::size_t skip_ascii(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Whether all of s is strict UTF-8, as the sequence check above reads it.
inline bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; (i = skip_ascii(s, i)) < s.size();) {
    const Utf8Sequence seq = utf8_sequence(s, i);
    if (!seq.valid()) return false;
    i += seq.length;
  }
  return true;
}

// The code point of the valid sequence of `length` bytes at s[i].
inline char32_t code_point_at(std::string_view s, std::size_t i, std::size_t length) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Decodes the sequence at s[i] (i < s.size()) into `out` and moves i past it;
// false, with i and out untouched, when the sequence there is invalid.
inline bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) {
  const Utf8Sequence seq = utf8_sequence(s, i);
  if (!seq.valid()) return false;
  out = code_point_at(s, i, seq.length);
  i += seq.length;
  return true;
}

// How much of invalid input one U+FFFD stands for.
enum class Replace {
  maximal_prefix,  // the longest prefix of a valid sequence, as Python's "replace"
  each_byte,       // every byte that starts no valid sequence
};

// Bytes as UTF-8 text, invalid input replaced by U+FFFD.
inline std::string lossy_utf8(std::string_view bytes, Replace unit) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence seq = utf8_sequence(bytes, i);
    if (seq.valid()) {
      out.append(bytes.substr(i, seq.length));
      i += seq.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += unit == Replace::maximal_prefix ? seq.length : 1;
    }
  }
  return out;
}

// The first `n` characters of text: a valid sequence is one character, as is
// each byte of an invalid one, so a cut never splits a valid sequence.
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < s.size() && taken < n; ++taken) {
    const Utf8Sequence seq = utf8_sequence(s, i);
    i += seq.valid() ? seq.length : 1;
  }
  return s.substr(0, i);
}

// Surrogate code points are written in the same 3-byte form as any other
// below U+10000: callers that must keep a lone surrogate visible rely on it.

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace qv::sys
