/*
 * Resolves zone texts to a Tz and converts between UTC instants and wall time. A named zone holds
 * just its position in the zone database, so parse() has to load the data before the other methods
 * look it up. offset_at_utc() goes straight from instant to offset; localize() goes the other way
 * by trying candidate offsets and keeping those that agree with the zone.
 */
#include "qv-data/time/tz.h"

#include <array>
#include <functional>
#include <limits>

#include "qv-json/pyfmt.h"
#include "qv-data/time/civil.h"
#include "qv-data/time/timestamp.h"
#include "qv-data/time/zone_db.h"

namespace qv {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;

const time::ZoneData& zone_of(std::int32_t id) {
  // A Named zone is only made by parse() after its data loaded.
  return *time::ZoneDb::instance().zone(static_cast<std::uint32_t>(id));
}

std::string ambiguous(std::int64_t wall) {
  return "Cannot infer dst time from " + time::fmt_timestamp(wall, std::nullopt) +
         ", try using the 'ambiguous' argument";
}

std::string nonexistent(std::int64_t wall) {
  return time::fmt_timestamp(wall, std::nullopt) +
         " is a nonexistent time due to daylight savings time. Try using the 'nonexistent' argument.";
}

// (s - o) * 1e9 + f without leaving the 64-bit range.
std::expected<std::int64_t, std::string> instant(std::int64_t s, std::int64_t f, std::int32_t o, std::int64_t wall) {
  // The error names the wall time the caller gave, since the instant itself does not fit in 64
  // bits.
  std::int64_t r;
  if (__builtin_mul_overflow(s - o, kNs, &r) || __builtin_add_overflow(r, f, &r))
    return std::unexpected(time::out_of_range(wall));
  return r;
}

}  // namespace

Tz Tz::utc() {
  // parse("UTC") goes to the database lookup and not through fixed(), so the zero case of fixed()
  // can call utc() without entering this initialization again.
  static const Tz u = *parse("UTC");
  return u;
}

Tz Tz::fixed(std::int32_t offset_seconds) { return offset_seconds == 0 ? utc() : Tz(Kind::Fixed, offset_seconds); }

std::expected<Tz, std::string> Tz::parse(std::string_view text) {
  // Offsets are tried before names, so "UTC+00:00" becomes the named zone UTC. "GMT-3" has too few
  // digits for an offset and falls through to the name lookup.
  if (auto o = time::parse_offset_text(text)) return fixed(*o);
  if (text.size() > 3 && (text.starts_with("UTC") || text.starts_with("GMT"))) {
    if (auto o = time::parse_offset_text(text.substr(3))) return fixed(*o);
  }
  const auto& db = time::ZoneDb::instance();
  // Loading the data here is what lets zone_of() dereference its pointer later.
  if (auto id = db.find(text); id && db.zone(*id)) return Tz(Kind::Named, static_cast<std::int32_t>(*id));
  return std::unexpected("Unknown time zone " + pyfmt::py_repr_str(text));
}

std::string Tz::name() const {
  if (kind_ == Kind::Named) return time::ZoneDb::instance().name(static_cast<std::uint32_t>(value_));
  return "UTC" + time::fmt_offset(value_);
}

std::int32_t Tz::offset_at_utc(std::int64_t instant_ns) const {
  if (kind_ == Kind::Fixed) return value_;
  const auto& z = zone_of(value_);
  // Rounding down keeps an instant with a fraction before 1970 in its own second: -1 ns belongs to
  // second -1, not 0.
  std::int64_t s = time::floor_div(instant_ns, kNs);
  if (s >= time::kRuleEpochSeconds && z.footer) return z.footer->offset_at(s);
  return z.offset_at(s);
}

std::expected<std::int64_t, std::string> Tz::localize(std::int64_t w) const {
  std::int64_t s = time::floor_div(w, kNs);
  std::int64_t f = w % kNs;
  if (f < 0) f += kNs;
  if (kind_ == Kind::Fixed) return instant(s, f, value_, w);

  const auto& z = zone_of(value_);
  // Four places are enough: the rule branch adds at most two offsets, and the two probes below add
  // at most two each.
  std::array<std::int32_t, 4> candidates{};
  std::size_t n = 0;
  auto add = [&](std::int32_t o) {
    for (std::size_t i = 0; i < n; ++i)
      if (candidates[i] == o) return;
    candidates[n++] = o;
  };
  std::function<std::int32_t(std::int64_t)> offset;
  if (s >= time::kRuleEpochSeconds && z.footer) {
    const auto& rule = *z.footer;
    offset = [&rule](std::int64_t t) { return rule.offset_at(t); };
    add(rule.std_offset);
    if (rule.has_dst) add(rule.dst_offset);
  } else {
    // The offsets in force a day either side cover any change near this wall time.
    offset = [&z](std::int64_t t) { return z.offset_at(t); };
    for (std::int64_t probe : {s - 86400, s + 86400}) {
      std::int32_t o = z.offset_at(probe);
      add(o);
      add(z.offset_at(s - o));
    }
  }
  std::int64_t found[4];
  std::size_t valid = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A candidate counts if it is the offset in force at the instant it leads to. New York,
    // 2024-03-10 02:30: -5 h leads to 07:30 UTC, where -4 h holds, and -4 h leads to 06:30 UTC,
    // where -5 h holds, so none is left. On 2024-11-03 at 01:30 both hold, at 05:30 and 06:30 UTC,
    // and the time is ambiguous.
    if (offset(s - candidates[i]) != candidates[i]) continue;
    auto r = instant(s, f, candidates[i], w);
    if (!r) return r;
    bool seen = false;
    for (std::size_t k = 0; k < valid; ++k) seen |= found[k] == *r;
    if (!seen) found[valid++] = *r;
  }
  if (valid == 1) return found[0];
  if (valid == 0) return std::unexpected(nonexistent(w));
  return std::unexpected(ambiguous(w));
}

}  // namespace qv
