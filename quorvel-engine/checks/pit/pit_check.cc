#include "quorvel-engine/checks/pit/pit_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include "qv-data/dates/to_index.h"
#include "qv-data/loaders/load.h"
#include "qv-data/loaders/roles.h"
#include "qv-journal/ledger/reference_series.h"
#include "qv-sys/os.h"
#include "qv-sys/utf8.h"
#include "quorvel-engine/checks/pit/pit_basis.h"

namespace qv::checks::pit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSuspect = 6.0;
constexpr std::size_t kMinRows = 250;

bool finite(double v) { return std::isfinite(v); }

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n\v\f") - a + 1);
}

double parse_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = kNaN;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !finite(v)) return kNaN;
  return v;
}

// A column as a float series in row order, or none.
std::optional<std::vector<double>> series_of(const table::Column& column) {
  using C = table::Column;
  if (const auto* c = column.as<C::Int>()) return std::vector<double>(c->values.begin(), c->values.end());
  if (const auto* c = column.as<C::Float>()) return c->values;
  if (const auto* c = column.as<C::Bool>()) {
    std::vector<double> out;
    for (auto v : c->values) out.push_back(v == 2 ? kNaN : v);
    return out;
  }
  if (const auto* c = column.as<C::Text>()) {
    std::vector<double> out(c->values.size(), kNaN);
    std::size_t non_empty = 0, numbers = 0;
    for (std::size_t i = 0; i < c->values.size(); ++i) {
      if (c->values.missing(i)) continue;
      const auto cell = trim(*c->values[i]);
      if (cell.empty()) continue;
      ++non_empty;
      out[i] = parse_number(cell);
      if (finite(out[i])) ++numbers;
    }
    if (non_empty == 0 || 2 * numbers < non_empty) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

struct Reference {
  std::size_t column;
  data_identity::SeriesKind kind;
};

std::expected<std::vector<Reference>, SkipReason> references(const std::vector<std::string>& names,
                                                             const std::vector<std::optional<std::vector<double>>>& series,
                                                             bool has_symbol) {
  std::vector<data_identity::Column> columns;
  std::vector<std::size_t> index_of;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!series[i]) continue;
    columns.push_back({names[i], *series[i]});
    index_of.push_back(i);
  }
  if (auto found = data_identity::find_reference_series(columns)) {
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (columns[k].values.data() == found->values.data()) return std::vector<Reference>{{index_of[k], found->kind}};
    return std::unexpected(SkipReason::no_reference);
  }
  if (has_symbol) return std::unexpected(SkipReason::no_reference);
  // A wide file: one asset per column, every numeric column a price.
  std::vector<Reference> out;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& v = columns[k].values;
    if (std::none_of(v.begin(), v.end(), [](double x) { return !std::isnan(x); })) continue;
    if (!data_identity::usable(v, data_identity::SeriesKind::price)) return std::unexpected(SkipReason::no_reference);
    out.push_back({index_of[k], data_identity::SeriesKind::price});
  }
  if (out.empty()) return std::unexpected(SkipReason::no_reference);
  return out;
}

struct Best {
  double random_walk = 0;
  double other = 0;
};

void keep(double& slot, double stat) {
  if (finite(stat) && stat > slot) slot = stat;
}

struct Scorer {
  const SampleFrame& frame;
  const Basis& basis;

  void score(const std::vector<double>& x, const Target& t, Best& best) const {
    const double stride = std::max(1.0, std::ceil(static_cast<double>(t.horizon) / frame.rows_per_sample));
    const auto& z = basis.past[t.control];
    for (std::size_t s = 0; s < frame.sample_segments.size(); ++s) {
      const auto [a, b] = frame.sample_segments[s];
      if (b - a < frame.min_segment) continue;
      double& slot = basis.random_walk[s] ? best.random_walk : best.other;
      if (t.second)
        keep(slot, corrected(x, t, z, *t.second, a, b, stride, basis.gap[s], slot));
      else
        keep(slot, partial(x, t.ranks, z, a, b, stride));
    }
  }

  double partial(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
                 std::size_t a, std::size_t b, double stride) const {
    std::vector<std::size_t> pos;
    for (std::size_t i = a; i < b; ++i)
      if (finite(x[i]) && finite(y[i]) && finite(z[i])) pos.push_back(i);
    const double c = static_cast<double>(pos.size());
    if (pos.size() < 30) return kNaN;
    double mx = 0, my = 0, mz = 0;
    for (auto i : pos) {
      mx += x[i];
      my += y[i];
      mz += z[i];
    }
    mx /= c;
    my /= c;
    mz /= c;
    double sxx = 0, syy = 0, szz = 0, sxy = 0, sxz = 0, syz = 0;
    for (auto i : pos) {
      const double dx = x[i] - mx, dy = y[i] - my, dz = z[i] - mz;
      sxx += dx * dx;
      syy += dy * dy;
      szz += dz * dz;
      sxy += dx * dy;
      sxz += dx * dz;
      syz += dy * dz;
    }
    if (!(sxx > 1e-24) || !(syy > 1e-24) || !(szz > 1e-24)) return kNaN;
    const double ryz = syz / std::sqrt(syy * szz), rxz = sxz / std::sqrt(sxx * szz);
    if (!(1 - ryz * ryz >= 0.0002) || !(1 - rxz * rxz >= 0.0002)) return kNaN;
    const double rho = (sxy / std::sqrt(syy * sxx) - ryz * rxz) / std::sqrt((1 - ryz * ryz) * (1 - rxz * rxz));
    const double n_eff = c / stride;
    if (!finite(rho) || pos.size() < frame.min_segment || n_eff < 20) return kNaN;
    const double r = std::min(std::fabs(std::max(rho, -1.0)), 0.999999);
    return std::sqrt(n_eff - 3) * fisher(r);
  }

  double corrected(const std::vector<double>& x, const Target& t, const std::vector<double>& z,
                   const std::vector<double>& w, std::size_t a, std::size_t b, double stride, std::size_t gap,
                   double kept) const {
    const auto& y = t.ranks;
    std::vector<std::size_t> pos;
    for (std::size_t i = a; i < b; ++i)
      if (finite(x[i]) && finite(y[i]) && finite(z[i]) && finite(w[i])) pos.push_back(i);
    if (pos.size() < 30) return kNaN;
    const double c = static_cast<double>(pos.size());
    std::vector<std::vector<double>> controls;
    for (const auto* series : {&z, &w}) {
      std::vector<double> v;
      for (auto i : pos) v.push_back((*series)[i]);
      double mean = std::accumulate(v.begin(), v.end(), 0.0) / c;
      for (double& q : v) q -= mean;
      double ss = 0;
      for (double q : v) ss += q * q;
      if (ss / c <= 1e-24) continue;
      for (const auto& k : controls) {
        double d = 0;
        for (std::size_t i = 0; i < v.size(); ++i) d += v[i] * k[i];
        for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * k[i];
      }
      double rest = 0;
      for (double q : v) rest += q * q;
      if (rest <= 1e-10 * ss) continue;
      const double norm = std::sqrt(rest);
      for (double& q : v) q /= norm;
      controls.push_back(std::move(v));
    }
    auto ex = residual_partial(x, pos, controls);
    auto ey = residual_partial(y, pos, controls);
    if (!ex || !ey) return kNaN;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < ex->size(); ++i) {
      xy += (*ex)[i] * (*ey)[i];
      xx += (*ex)[i] * (*ex)[i];
      yy += (*ey)[i] * (*ey)[i];
    }
    const double r = std::clamp(xy / std::sqrt(xx * yy), -1.0, 1.0);
    if (!finite(r)) return kNaN;
    const double n_eff = c / stride;
    if (pos.size() < frame.min_segment || n_eff < 12) return kNaN;
    const double aa = std::min(std::fabs(r), 0.999999);
    // The correction only lowers the statistic: skip it when it cannot win.
    if (!(std::sqrt(n_eff - 3) * fisher(aa) > kept)) return kNaN;
    const auto lag = static_cast<std::size_t>(
        std::min(std::ceil(2.0 * static_cast<double>(gap + t.horizon) / frame.rows_per_sample), std::floor(c / 4)));
    const double v = lag == 0 ? 1.0 : serial_factor(*ex, *ey, lag);
    const double n_star = std::min(n_eff, c / v);
    return std::sqrt(n_star - 3) * fisher(aa);
  }
};

std::string key_of(const table::Column& column, std::size_t i) {
  using C = table::Column;
  if (const auto* c = column.as<C::Text>()) return c->values.missing(i) ? std::string() : std::string(*c->values[i]);
  if (const auto* c = column.as<C::Int>()) return std::to_string(c->values[i]);
  // Other cells in a printed form of their own kind, missing ones alike.
  if (const auto* c = column.as<C::Float>()) {
    const double v = c->values[i];
    if (std::isnan(v)) return "\x01missing";
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return "\x01" + std::string(buf, end);
  }
  if (const auto* c = column.as<C::Bool>()) return c->values[i] == 2 ? "\x01missing" : (c->values[i] ? "\x01true" : "\x01" "false");
  if (const auto* c = column.as<C::Time>()) return c->values[i] ? "\x01" + std::to_string(*c->values[i]) : "\x01missing";
  return "\x01missing";
}

bool hidden_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<std::uint32_t> group_ids(const table::Column& symbols, std::size_t rows) {
  std::map<std::string, std::uint32_t> ids;
  std::vector<std::uint32_t> out(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    auto [it, fresh] = ids.try_emplace(key_of(symbols, i), static_cast<std::uint32_t>(ids.size()));
    out[i] = it->second;
  }
  return out;
}

std::string display_name(std::string_view name) {
  const std::string text = sys::lossy_utf8(name, sys::Replace::maximal_prefix);
  std::u32string mapped;
  bool cut = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!sys::next_code_point(text, i, c)) break;
    if (mapped.size() == 60) {
      cut = true;
      break;
    }
    mapped += hidden_char(c) ? U' ' : (c == U'`' ? U'\'' : c);
  }
  std::string out;
  bool pending_space = false;
  for (char32_t c : mapped) {
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    sys::append_utf8(out, c);
  }
  if (cut) return out + "\u2026";
  return out.empty() ? "(unnamed)" : out;
}

PitOutcome pit_check(std::string_view bytes, std::string_view name, const sys::CancelToken& cancel) {
  auto table = loaders::read_table_bytes(bytes, name, {}, loaders::kRowCap, loaders::kColumnCap);
  if (!table) return PitOutcome::skipped(SkipReason::unreadable);
  const Budget budget{cancel, sys::os().monotonic_clock()};
  const std::size_t n = table->rows();
  if (n < kMinRows) return PitOutcome::skipped(SkipReason::too_short, n);
  auto roles = loaders::infer_columns(table->names, {});
  if (!roles) return PitOutcome::skipped(SkipReason::unreadable);
  const auto column_named = [&](const char* role) -> std::optional<std::size_t> {
    const std::string* wanted = loaders::role(*roles, role);
    if (!wanted) return std::nullopt;
    auto it = std::find(table->names.begin(), table->names.end(), *wanted);
    if (it == table->names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - table->names.begin());
  };
  const auto time_col = column_named("time");
  if (!time_col) return PitOutcome::skipped(SkipReason::no_time_column);
  const auto symbol_col = column_named("symbol");
  auto index = dates::to_time_index(table->columns[*time_col], std::nullopt, std::nullopt);
  if (!index || index->values.size() != n) return PitOutcome::skipped(SkipReason::unreadable);
  const auto& times = index->values;

  const std::vector<std::uint32_t> groups =
      symbol_col ? group_ids(table->columns[*symbol_col], n) : std::vector<std::uint32_t>(n, 0);
  SampleFrame frame;
  frame.order.resize(n);
  std::iota(frame.order.begin(), frame.order.end(), 0);
  std::stable_sort(frame.order.begin(), frame.order.end(), [&](std::size_t a, std::size_t b) {
    return groups[a] != groups[b] ? groups[a] < groups[b] : times[a] < times[b];
  });
  for (std::size_t p = 0; p < n;) {
    std::size_t q = p + 1;
    while (q < n && groups[frame.order[q]] == groups[frame.order[p]]) {
      if (times[frame.order[q]] == times[frame.order[q - 1]]) return PitOutcome::skipped(SkipReason::duplicate_times);
      ++q;
    }
    frame.group_segments.emplace_back(p, q);
    p = q;
  }

  std::vector<std::optional<std::vector<double>>> series(table->columns.size());
  for (std::size_t i = 0; i < table->columns.size(); ++i)
    if (i != *time_col && i != symbol_col) series[i] = series_of(table->columns[i]);
  auto refs = references(table->names, series, symbol_col.has_value());
  if (!refs) return PitOutcome::skipped(refs.error());

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < series.size(); ++i)
    if (series[i]) candidates.push_back(i);
  std::size_t m = n;
  if (!candidates.empty()) m = std::min<std::size_t>(std::max<std::size_t>(30'000'000 / candidates.size(), 5000), n);
  for (std::size_t j = 0; j < m; ++j) frame.samples.push_back(j * n / m);
  for (std::size_t j = 0; j < m;) {
    std::size_t k = j + 1;
    while (k < m && groups[frame.order[frame.samples[k]]] == groups[frame.order[frame.samples[j]]]) ++k;
    frame.sample_segments.emplace_back(j, k);
    j = k;
  }
  frame.min_segment = frame.sample_segments.size() >= 2 ? 100 : 30;
  frame.rows_per_sample = static_cast<double>(n) / static_cast<double>(m);

  // Candidate ranks: computed once and shared by every reference.
  std::vector<std::vector<double>> ranks;
  for (std::size_t i : candidates) {
    if (auto stop = budget.spent()) return PitOutcome::skipped(*stop);
    std::vector<double> by_position(n);
    for (std::size_t p = 0; p < n; ++p) by_position[p] = (*series[i])[frame.order[p]];
    ranks.push_back(group_ranks(at_samples(by_position, frame), frame.sample_segments));
  }

  std::vector<Best> best(candidates.size());
  for (const auto& ref : *refs) {
    auto basis = Basis::make(*series[ref.column], ref.kind, frame, budget);
    if (!basis) return PitOutcome::skipped(basis.error());
    const Scorer scorer{frame, *basis};
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      if (auto stop = budget.spent()) return PitOutcome::skipped(*stop);
      for (const auto& target : basis->targets) scorer.score(ranks[c], target, best[c]);
    }
  }

  std::vector<std::string> suspects;
  bool inconclusive = false;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (best[c].random_walk >= kSuspect) suspects.push_back(table->names[candidates[c]]);
    inconclusive |= best[c].other >= kSuspect;
  }
  if (!suspects.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < suspects.size() && i < 3; ++i) names.push_back(display_name(suspects[i]));
    return PitOutcome::flagged(std::move(names), suspects.size() > 3 ? suspects.size() - 3 : 0);
  }
  if (inconclusive) return PitOutcome::skipped(SkipReason::inconclusive);
  return PitOutcome::clean();
}

}  // namespace qv::checks::pit
