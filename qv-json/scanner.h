// The lexical core that every JSON reading mode shares.
//
// A `Scanner` walks one UTF-8 text byte by byte. Its token steps (whitespace,
// keywords, numbers, strings) never build values and never format messages:
// they either succeed or return a `Fault` with the byte offset where reading
// stopped. A reading mode is a small recursive parser over these steps that
// builds its own value model and words its own messages (see reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::json {

enum class Fault {
  none,
  eof_in_value,       // the text ends where a value must start
  eof_in_string,
  eof_in_array,
  eof_in_object,
  expected_value,     // no value starts at this byte
  bad_keyword,        // starts like null/true/false but is not
  bad_number,         // strict grammar broken: "01", "1.", "1e", "-"
  number_out_of_range,
  control_character,  // a raw byte below 0x20 inside a string
  bad_escape,
  bad_hex_escape,     // fewer than four hex digits after \u
  lone_surrogate,     // strict mode only
  invalid_utf8,
  expected_comma_or_bracket,
  expected_comma_or_brace,
  expected_colon,
  key_must_be_string,
  trailing_comma,
  trailing_characters,
  too_deep,
};

// How a mode reads numbers: `strict` refuses "01", "1." and "1e" as bad
// numbers; `shortest` ends the number before the byte that breaks the grammar,
// leaving that byte to the caller (Python's reader behaves so).
enum class NumberGrammar { strict, shortest };

// What a mode does with an escaped surrogate that has no partner.
enum class LoneSurrogates { refuse, replace };

struct NumberToken {
  std::string_view text;  // sign included
  bool negative = false;
  bool integral = true;   // neither fraction nor exponent
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The current byte; only when !at_end().
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }
  void advance(std::size_t n = 1) { pos_ += n; }

  // Space, tab, line feed and carriage return: the four JSON whitespace bytes.
  void skip_whitespace();

  // Consumes `word` when the text continues with it exactly.
  bool consume(std::string_view word);

  // At a '-' or digit: scans one number. On a fault `pos` is where it was found.
  Fault scan_number(NumberGrammar grammar, NumberToken& out);

  // At the opening quote: decodes one string into `out` (cleared first); on
  // success `pos` is past the closing quote. `validate_utf8` checks raw bytes.
  Fault scan_string(std::string& out, LoneSurrogates lone, bool validate_utf8);

  // 1-based line and column of a byte offset, as editors count them: the
  // column is the byte's position in its line.
  struct LineColumn {
    std::uint64_t line;
    std::uint64_t column;
  };
  LineColumn line_column(std::size_t offset) const;

 private:
  Fault hex4(std::uint32_t& unit);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace qv::json
