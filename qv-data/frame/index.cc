#include "qv-data/frame/index.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace qv::frame {

namespace {
constexpr std::int64_t kNat = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
}  // namespace

DataResult<Index> Index::make(std::vector<std::int64_t> values, std::optional<Tz> tz) {
  for (auto v : values)
    if (v == kNat)
      return error::value(fmt::format("date out of supported range (1677-09-21 to 2262-04-11): {} ns is NaT", v));
  if (tz) {
    for (auto v : values) {
      std::int64_t wall;
      if (__builtin_add_overflow(v, std::int64_t{tz->offset_at_utc(v)} * kNsPerSecond, &wall))
        return error::value(
            fmt::format("date out of supported range (1677-09-21 to 2262-04-11): {} ns in {}", v, tz->name()));
    }
  }
  return Index{std::move(values), tz};
}

std::vector<std::int64_t> Index::walls() const {
  if (!tz) return values;
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (auto v : values) out.push_back(v + std::int64_t{tz->offset_at_utc(v)} * kNsPerSecond);
  return out;
}

std::vector<std::int64_t> Index::sorted_unique() const {
  auto out = values;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qv::frame
