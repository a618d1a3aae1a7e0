// Rules for single text cells shared by the readers: trimming, Python
// whitespace, pandas' missing-value tokens, integer cells and number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::table {

// Without leading and trailing ASCII whitespace (tab to carriage return, space).
inline std::string_view trim_cell(std::string_view cell) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = cell.size();
  while (b < e && space(cell[b])) ++b;
  while (e > b && space(cell[e - 1])) --e;
  return cell.substr(b, e - b);
}
// Whether Python's str.isspace counts the code point as whitespace.
bool python_space(char32_t c);
// Whether nothing is left of UTF-8 text once Python whitespace is removed.
bool is_python_blank(std::string_view text);
// One of pandas' 19 default missing-value texts, byte for byte.
inline bool is_na_token(std::string_view t) {
  if (t.empty()) return true;
  // Sorted by first byte; most cells are digits and stop at the switch.
  switch (t[0]) {
    case '#': return t == "#N/A" || t == "#N/A N/A" || t == "#NA";
    case '-': return t == "-1.#IND" || t == "-1.#QNAN" || t == "-NaN" || t == "-nan";
    case '1': return t == "1.#IND" || t == "1.#QNAN";
    case '<': return t == "<NA>";
    case 'N': return t == "N/A" || t == "NA" || t == "NULL" || t == "NaN" || t == "None";
    case 'n': return t == "n/a" || t == "nan" || t == "null";
    default: return false;
  }
}

// The integer test of column typing: a trimmed, optionally signed run of
// digits that fits a signed 64-bit integer.
std::optional<std::int64_t> parse_int_cell(std::string_view cell);
// A plain decimal such as a price, "-12.50", read as parse_num_with reads
// it when the text has no leading "+"; none for any other text.
std::optional<double> plain_decimal(std::string_view text);
// The number of a cell, NaN when it is none. With `plus`, a cell that starts
// with "+" is read digit by digit as pandas reads such cells.
double parse_num_with(std::string_view cell, bool plus);
// That digit-by-digit reading, for text starting with "+".
double pandas_plus_xstrtod(std::string_view text);

}  // namespace qv::table
