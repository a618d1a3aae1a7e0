/*
 * Builds message text from durations and from malformed UTF-8, using integer arithmetic for the
 * first and a walk from sequence to sequence for the second.
 */
#include "qv-journal/store/display.h"

#include <fmt/format.h>

#include <cstdint>

#include "qv-sys/utf8.h"

namespace qv::display {

namespace {

std::string decimal(uint64_t whole, uint64_t fraction, uint64_t fraction_scale) {
  std::string out = std::to_string(whole);
  if (fraction == 0) return out;
  // Adding the scale keeps the fraction's leading zeros: 1 over a scale of 1000000000 becomes
  // "1000000001", and cutting the first character leaves "000000001".
  std::string digits = std::to_string(fraction + fraction_scale).substr(1);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  // A negative duration is shown as "0ns".
  auto ns = static_cast<uint64_t>(d.count() < 0 ? 0 : d.count());
  constexpr uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;
  if (ns >= kSecond) return decimal(ns / kSecond, ns % kSecond, kSecond) + "s";
  if (ns >= kMilli) return decimal(ns / kMilli, ns % kMilli, kMilli) + "ms";
  if (ns >= kMicro) return decimal(ns / kMicro, ns % kMicro, kMicro) + "\xC2\xB5s";
  return std::to_string(ns) + "ns";
}

std::optional<std::string> utf8_error(std::string_view s) {
  for (std::size_t i = 0; (i = sys::skip_ascii(s, i)) < s.size();) {
    const sys::Utf8Sequence seq = sys::utf8_sequence(s, i);
    // Tested first, so that a sequence cut off by the end of the text gets its own wording, which
    // gives no length.
    if (seq.fault == sys::Utf8Sequence::Fault::end_of_data)
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (!seq.valid()) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.length, i);
    i += seq.length;
  }
  return std::nullopt;
}

}  // namespace qv::display
