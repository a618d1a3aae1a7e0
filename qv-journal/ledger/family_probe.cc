#include "qv-journal/ledger/family_probe.h"

#include <algorithm>

namespace qv::data_identity {

namespace {

inline constexpr double kMinOverlap = 0.1;

// Spans and overlaps in 128 bits: time stamps far apart overflow 64.
bool overlaps_enough(std::int64_t a_first, std::int64_t a_last, std::int64_t b_first, std::int64_t b_last) {
  using Wide = __int128;
  const Wide overlap = Wide(std::min(a_last, b_last)) - Wide(std::max(a_first, b_first));
  if (overlap < 0) return false;
  const Wide a = std::max<Wide>(0, Wide(a_last) - Wide(a_first));
  const Wide b = std::max<Wide>(0, Wide(b_last) - Wide(b_first));
  return static_cast<double>(overlap) >= kMinOverlap * static_cast<double>(std::min(a, b));
}

}  // namespace

std::expected<FamilyProbe, JournalError> FamilyProbe::create(const value::Rows& rows) {
  auto series = group(rows);
  if (!series) return std::unexpected(series.error());
  FamilyProbe probe;
  probe.series_ = std::move(*series);
  if (!rows.times.empty()) {
    const auto [lo, hi] = std::minmax_element(rows.times.begin(), rows.times.end());
    probe.span_ = {*lo, *hi};
  }
  return probe;
}

std::optional<double> FamilyProbe::join(std::span<const Member> members) const {
  if (!span_) return std::nullopt;
  std::vector<Visible> parts;
  for (const auto& m : members) {
    if (m.bar_times.empty()) continue;
    auto part = visible({.held_back = std::nullopt,
                         .bar_times = m.bar_times,
                         .returns = m.returns,
                         .start = m.bar_times.front(),
                         .end = m.bar_times.back()});
    if (part) parts.push_back(std::move(*part));
  }
  const bool any_overlaps = std::any_of(parts.begin(), parts.end(), [&](const Visible& v) {
    return overlaps_enough(v.start, v.end, span_->first, span_->second);
  });
  if (!any_overlaps) return std::nullopt;
  const Window all_time{};
  for (const auto& v : parts) {
    const VerdictIn verdict = verdict_in(v, series_, std::span(&all_time, 1));
    if (verdict.answer == Answer::same) return verdict.correlation;
  }
  return std::nullopt;
}

}  // namespace qv::data_identity
