/*
 * Turns a Value into compact JSON by appending to one caller-supplied string, so nested values
 * share a single buffer. write_to picks the form by kind and calls itself for array items and
 * object members; strings go through write_string and doubles through write_double, which leaves
 * the layout of finite non-zero numbers to format_shortest. The separators choice is handed down
 * through each nested call, so it holds for keys as well as values.
 */
#include "qv-json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Ends the shortest digits with ".0" or writes an exponent, in the manner of
// the Rust original's float printer, so that answers keep its number forms.
void format_shortest(std::string& out, double d) {
  char buf[32];
  // Without a precision, to_chars gives the fewest digits that read back to the same double. That
  // is at most 17 digits, or 24 characters with sign, point and exponent, so the buffer cannot be
  // too small.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  // sci is "d[.ddd]e[+-]xx"
  std::size_t e_pos = sci.find('e');
  std::string digits;
  digits += sci[0];
  // The 'e' stands at index 1 when there is no fraction, as in "1e+16"; only a later 'e' means
  // there are digits after the point to collect.
  if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));
  int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // position of the decimal point after `point` digits
  if (negative) out += '-';
  // Positional form covers exponents up to 15: 1e15 has point 16 and gets fifteen zeros and ".0",
  // while 1e16 has point 17 and falls to the exponent form. 12345.678 has point 5 and splits into
  // "12345" and "678".
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    // For 1e-5 the point is -4, which gives "0." and four zeros before the "1"; 1e-6 has point -5
    // and is written "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

}  // namespace

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0.0) {
    // -0.0 compares equal to 0.0, so only signbit can tell which text is due.
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  format_shortest(out, d);
}

void write_string(std::string& out, std::string_view text, Separators separators) {
  out += '"';
  // Start of the bytes not yet copied. Plain text is appended in whole runs, when an escape
  // interrupts it or at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    char u[7];
    std::size_t skip = 1;
    if (c == '"') esc = "\\\"";
    else if (c == '\\') esc = "\\\\";
    else if (c < 0x20) {
      switch (c) {
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        default:
          u[0] = '\\'; u[1] = 'u'; u[2] = '0'; u[3] = '0';
          u[4] = kHex[c >> 4]; u[5] = kHex[c & 15]; u[6] = 0;
          esc = u;
      }
    } else if (separators == Separators::escaped && c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      esc = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      skip = 3;
    }
    if (esc) {
      out.append(text.data() + run, i - run);
      out += esc;
      // The loop adds one more itself. A separator at index 5 moves i to 7 and run to 8, just past
      // its three bytes.
      i += skip - 1;
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_to(std::string& out, const Value& v, Separators separators) {
  switch (v.kind()) {
    case Value::Kind::null: out += "null"; return;
    case Value::Kind::boolean: out += v.as_bool() ? "true" : "false"; return;
    case Value::Kind::int64: {
      // The longest 64-bit integers take 20 characters, sign included. to_chars writes no
      // terminator, hence the append up to r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int64());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::float64: write_double(out, v.as_double()); return;
    case Value::Kind::big_integer: out += v.as_big_integer().text; return;
    case Value::Kind::string: write_string(out, v.as_string(), separators); return;
    case Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_to(out, item, separators);
      }
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k, separators);
        out += ':';
        write_to(out, item, separators);
      }
      out += '}';
      return;
    }
  }
}

std::string write(const Value& value, Separators separators) {
  std::string out;
  write_to(out, value, separators);
  return out;
}

}  // namespace qv::json
