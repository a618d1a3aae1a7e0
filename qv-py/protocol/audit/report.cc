/*
 * Rebuilds a run's audit hits from the raw bytes, checking every line before using it. Each line's
 * signature covers the digest of the line before, and sequence numbers count up from 0, so a
 * changed, dropped or reordered line breaks the chain. Parsing stops at the first bad line. Empty
 * input is neither sealed nor tampered, so callers have to look at both flags.
 */
#include "qv-py/protocol/audit/report.h"

#include <array>

#include "qv-sys/utf8.h"

namespace qv::audit {

namespace {

// The position is the enum value: class_name and class_from_name convert by index, so the order
// must match Class.
constexpr std::array<std::string_view, 8> kNames = {"open",  "net",        "proc",  "native",
                                                    "cache", "introspect", "forge", "flood"};

// Unsigned decimal; a leading "+" is accepted, a lone sign is not.
bool parse_unsigned(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so a number above UINT64_MAX is refused instead of wrapping round.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace

std::string_view class_name(Class c) { return kNames[static_cast<size_t>(c)]; }

bool class_from_name(std::string_view name, Class& out) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) {
      out = static_cast<Class>(i);
      return true;
    }
  }
  return false;
}

}  // namespace qv::audit

namespace qv {

AuditReport AuditReport::from_bytes(const audit::Key& key, std::string_view bytes) {
  AuditReport report;
  if (!sys::is_utf8(bytes)) {
    report.tampered = true;
    return report;
  }
  // A missing final newline marks the report, but the lines are still parsed so that their hits
  // are kept.
  if (!bytes.empty() && bytes.back() != '\n') report.tampered = true;

  // The first line has no predecessor and is signed over an all-zero digest.
  audit::Digest running{};
  std::uint64_t expected = 0;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? bytes.size() : end + 1;

    auto fail = [&report] {
      report.tampered = true;
      return report;
    };
    // The seal must be the last line; even an empty line after it fails.
    if (report.sealed) return fail();
    // The signature follows the last bar, since the body contains bars of its own.
    size_t bar = line.rfind('|');
    if (bar == std::string_view::npos) return fail();
    std::string_view body = line.substr(0, bar);
    auto mac = audit::mac_hex(key, running, body);
    if (line.substr(bar + 1) != mac.signature) return fail();

    // At most four fields: kind, sequence, third, remainder.
    std::string_view fields[4];
    bool present[4] = {false, false, false, false};
    std::string_view rest = body;
    // The fourth field takes the whole remainder, so a hit's text may contain bars:
    // "H|2|open|/a|b" gives "H", "2", "open" and "/a|b".
    for (int f = 0; f < 4; ++f) {
      present[f] = true;
      if (f == 3) {
        fields[f] = rest;
        break;
      }
      size_t cut = rest.find('|');
      if (cut == std::string_view::npos) {
        fields[f] = rest;
        break;
      }
      fields[f] = rest.substr(0, cut);
      rest.remove_prefix(cut + 1);
    }
    if (fields[0].size() != 1) return fail();
    std::uint64_t seq = 0;
    if (!present[1] || !audit::parse_unsigned(fields[1], seq) || seq != expected) return fail();

    if (fields[0] == "H") {
      audit::Class cls;
      if (!present[2] || !audit::class_from_name(fields[2], cls)) return fail();
      report.hits.emplace_back(std::string(present[3] ? fields[3] : std::string_view{}), cls);
    } else if (fields[0] == "S") {
      std::uint64_t total = 0;
      // The total may exceed the hits listed, but not fall below them.
      if (!present[2] || !audit::parse_unsigned(fields[2], total) || total < report.hits.size()) return fail();
      report.total = total;
      report.sealed = true;
    } else {
      return fail();
    }
    running = mac.digest;
    ++expected;
  }
  return report;
}

}  // namespace qv
