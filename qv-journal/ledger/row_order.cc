#include "qv-journal/ledger/row_order.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qv-journal/ledger/series_lineup.h"

namespace qv::row_order {

namespace {

constexpr std::size_t kScored = 4096;
constexpr std::size_t kMinPairs = 20;
constexpr double kMinScore = 0.2;
constexpr double kSameRho = 0.9;

std::int64_t need(std::int64_t la, std::int64_t lb, std::int64_t j) {
  if (j == 0 && la == lb) return 20;
  const auto tenth = static_cast<std::int64_t>(std::ceil(0.1 * static_cast<double>(std::min(la, lb))));
  return std::max<std::int64_t>(250, tenth);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<Cand> Cand::create(std::vector<double> values) {
  if (!value::varies(values, kMinPairs)) return std::nullopt;
  Cand c;
  const std::size_t words = (values.size() + 63) / 64;
  c.positive.assign(words, 0);
  c.known.assign(words, 0);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double v = values[k];
    if (!std::isfinite(v)) continue;
    if (v > 0) c.positive[k / 64] |= 1ULL << (k % 64);
    if (v != 0) c.known[k / 64] |= 1ULL << (k % 64);
  }
  c.values = std::move(values);
  return c;
}

Phases Phases::of(std::span<const std::uint64_t> w) {
  const std::size_t c = w.size();
  auto at = [&](std::int64_t i) { return i >= 0 && static_cast<std::size_t>(i) < c ? w[i] : 0; };
  Phases out;
  out.by_shift.assign(64, std::vector<std::uint64_t>(c + 2));
  for (unsigned p = 0; p < 64; ++p) {
    for (std::size_t i = 0; i < c + 2; ++i) {
      const auto ii = static_cast<std::int64_t>(i);
      out.by_shift[p][i] = p == 0 ? at(ii - 1) : (at(ii - 1) >> p) | (at(ii) << (64 - p));
    }
  }
  return out;
}

void slide(const Cand& a, const Cand& b, bool swapped, std::vector<Offset>& best) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  const std::int64_t scored = std::min<std::int64_t>(la, kScored);
  const std::size_t a_words = std::min<std::size_t>(64, a.known.size());
  const Phases pos = Phases::of(b.positive), known = Phases::of(b.known);
  const auto b_words = static_cast<std::int64_t>(b.known.size()) + 2;
  for (std::int64_t j = 1 - scored; j <= lb - 1; ++j) {
    const std::int64_t s = std::max<std::int64_t>(0, -j);
    const std::int64_t e = std::max(s, std::min(la, lb - j));
    if (e - s < need(la, lb, j)) continue;
    std::int64_t w = 0, v = 0;
    for (std::size_t ia = 0; ia < a_words; ++ia) {
      // Position 64 * ia of a faces position q of b, held in word i of shift p.
      const std::int64_t q = 64 * static_cast<std::int64_t>(ia) + j;
      const std::int64_t i = floor_div(q, 64) + 1;
      if (i < 0 || i >= b_words) continue;
      const auto p = static_cast<unsigned>(q - 64 * (i - 1));
      const std::uint64_t both = a.known[ia] & known.by_shift[p][i];
      w += std::popcount(both);
      v += std::popcount(both & ~(a.positive[ia] ^ pos.by_shift[p][i]));
    }
    if (w < static_cast<std::int64_t>(kMinPairs)) continue;
    const double score = std::abs(static_cast<double>(v) / static_cast<double>(w) - 0.5);
    if (score < kMinScore) continue;
    const std::int64_t offset = swapped ? -j : j;
    if (std::any_of(best.begin(), best.end(), [&](const Offset& o) { return o.offset == offset; })) continue;
    best.push_back({score, offset});
    if (best.size() >= 2) {
      std::stable_sort(best.begin(), best.end(), [](const Offset& x, const Offset& y) { return x.score > y.score; });
      if (best.size() > 3) best.resize(3);
    }
  }
}

bool line_up(const Cand& a, const Cand& b) {
  const auto la = static_cast<std::int64_t>(a.values.size()), lb = static_cast<std::int64_t>(b.values.size());
  std::vector<Offset> best;
  slide(a, b, false, best);
  if (la > static_cast<std::int64_t>(kScored) || lb > static_cast<std::int64_t>(kScored)) slide(b, a, true, best);
  std::vector<double> x, y;
  for (const auto& [score, d] : best) {
    const std::int64_t s = std::max<std::int64_t>(0, -d);
    const std::int64_t e = lb - d < 0 ? s : std::min(la, lb - d);
    const std::int64_t overlap = std::max<std::int64_t>(0, e - s);
    if (overlap < need(la, lb, d)) continue;
    x.clear();
    y.clear();
    for (std::int64_t i = 0; i < overlap; ++i) {
      const double va = a.values[s + i], vb = b.values[s + d + i];
      if (!std::isfinite(va) || !std::isfinite(vb)) continue;
      x.push_back(va);
      y.push_back(vb);
    }
    if (x.size() < kMinPairs || 2 * static_cast<std::int64_t>(x.size()) < overlap) continue;
    if (auto r = data_identity::spearman(x, y); r && std::abs(*r) >= kSameRho) return true;
  }
  return false;
}

std::expected<RowProbe, JournalError> RowProbe::create(const value::Rows& rows) {
  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  RowProbe probe;
  std::vector<double> x;
  for (const auto& symbol : value::symbol_rows(rows.times, rows.codes)) {
    for (const auto& column : rows.columns) {
      x.resize(symbol.size());
      for (std::size_t i = 0; i < symbol.size(); ++i) x[i] = column.values[symbol[i]];
      for (auto& reading : value::readings(x))
        if (auto c = Cand::create(std::move(reading))) probe.cands_.push_back(std::move(*c));
    }
  }
  return probe;
}

bool RowProbe::links(std::span<const same_data::Entry> entries) const {
  std::vector<Cand> theirs;
  for (const auto& e : entries)
    if (auto c = Cand::create(e.values)) theirs.push_back(std::move(*c));
  for (const auto& a : cands_)
    for (const auto& b : theirs)
      if (line_up(a, b)) return true;
  return false;
}

}  // namespace qv::row_order
