// Reading text into PyJson values as Python's json.loads does: NaN and
// Infinity, integers of any size (at most 4300 digits), a repeated key keeping
// its first place and its last value, nesting up to 900 levels, and Python's
// message words followed by " at byte N".
//
// This is the Python mode of the one JSON reader: the lexical steps are the
// shared Scanner's (qv-json/scanner.h) with the shortest-number grammar and
// lone surrogates replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "qv-json/pyjson.h"
#include "qv-json/scanner.h"

namespace qv::pyjson {

inline constexpr std::size_t kMaxDepth = 900;
inline constexpr std::size_t kMaxIntDigits = 4300;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Reads one value at pos() (whitespace already skipped) nested inside depth
  // arrays or objects, and moves past it.
  std::expected<PyJson, std::string> value(std::size_t depth);
  // Reads a string at its opening quote.
  std::expected<std::string, std::string> string();

  std::size_t pos() const { return s_.pos(); }
  json::Scanner& scanner() { return s_; }

 private:
  bool read_value(PyJson& out, std::size_t depth);
  bool read_number(PyJson& out);
  bool read_array(PyJson& out, std::size_t depth);
  bool read_object(PyJson& out, std::size_t depth);
  bool read_string(std::string& out);
  bool fail(std::string_view message);

  json::Scanner s_;
  std::string error_;
};

// One value with optional whitespace around it; anything after it is
// "Extra data".
std::expected<PyJson, std::string> loads(std::string_view text);

}  // namespace qv::pyjson
