/*
 * Walks the bytes one sequence at a time and stops at the first fault, which is worded as Python's
 * codec would word it. Decoding rules come from sys::utf8_sequence; this code picks the reason and
 * the range of positions.
 */
#include "qv-sentinel/pysrc/utf8_check.h"

#include <fmt/format.h>

#include "qv-sys/utf8.h"

namespace qv::pysrc {

namespace {

// The end is exclusive and must lie past start; the text shows an inclusive range, so 0 and 2
// print as "0-1".
std::string message(std::string_view s, std::size_t start, std::size_t end, const char* reason) {
  if (end - start == 1)
    return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                       static_cast<unsigned char>(s[start]), start, reason);
  return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", start, end - 1, reason);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  using Fault = sys::Utf8Sequence::Fault;
  for (std::size_t i = 0; i < s.size();) {
    const sys::Utf8Sequence seq = sys::utf8_sequence(s, i);
    switch (seq.fault) {
      case Fault::none:
        // The loop header has no step, so this is the only advance.
        i += seq.length;
        continue;
      case Fault::start_byte:
        return message(s, i, i + 1, "invalid start byte");
      case Fault::continuation_byte:
        return message(s, i, i + seq.length, "invalid continuation byte");
      case Fault::end_of_data:
        return message(s, i, i + seq.length, "unexpected end of data");
    }
  }
  return std::nullopt;
}

}  // namespace qv::pysrc
