/*
 * Builds the sampled reference returns of a dataset and converts them to and from the bytes of
 * refs.bin. symbol_refs_of thins the bar times once with sample_times and then runs symbol_ref for
 * each frame against that same thinned list, because a block's start is an index into it. encode
 * and decode must mirror each other field by field. decode treats its input as arbitrary bytes and
 * checks each count before it sizes a vector by it.
 */
#include "qv-journal/vault/symbol_refs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::vault {

static_assert(std::endian::native == std::endian::little, "refs.bin is written in the host's byte order");

namespace {

// Contains a zero byte and has no terminator, so it is always handled by its size and never as a C
// string.
constexpr char kMagic[8] = {'Q', 'N', 'R', 'E', 'F', 'S', 0x00, 0x01};

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads one value at `at` and moves past it; false when the bytes end first.
template <typename T>
bool take(std::string_view bytes, std::size_t& at, T& value) {
  // `at` never passes the end, because it moves only after this check; the subtraction therefore
  // cannot wrap.
  if (bytes.size() - at < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

// Rounds up without forming a + b - 1, which could overflow: 7 over 3 gives 2 + 1 = 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// symbols * (ceil((n-1)/i) + 1) exceeds the bound, overflow included.
bool over_bound(std::uint64_t n, std::uint64_t symbols, std::uint64_t i) {
  // Needs symbols and i above 0 and n at least 1. For n = 1,000,001 and 2 symbols, step 1 gives
  // 2,000,002 values, over the bound, and step 2 gives 2 * 500,001 = 1,000,002, within it.
  const std::uint64_t per_symbol = ceil_div(n - 1, i) + 1;
  if (per_symbol > std::numeric_limits<std::uint64_t>::max() / symbols) return true;
  return symbols * per_symbol > kMaxRefValues;
}

}  // namespace

std::string SymbolRefs::encode() const {
  std::string out(kMagic, sizeof kMagic);
  put<std::uint64_t>(out, times.size());
  for (std::int64_t t : times) put(out, t);
  put<std::uint64_t>(out, refs.size());
  for (const SymbolRef& ref : refs) {
    put(out, ref.start);
    put<std::uint64_t>(out, ref.values.size());
    for (float v : ref.values) put(out, v);
  }
  return out;
}

std::optional<SymbolRefs> SymbolRefs::decode(std::string_view bytes) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  std::size_t at = sizeof kMagic;
  SymbolRefs out;
  std::uint64_t n = 0;
  // Counts are checked against the bytes left before anything is reserved.
  if (!take(bytes, at, n) || n > (bytes.size() - at) / sizeof(std::int64_t)) return std::nullopt;
  out.times.resize(n);
  // The results of take are ignored because the count check above guarantees the bytes.
  for (std::int64_t& t : out.times) take(bytes, at, t);
  std::uint64_t m = 0;
  // A block takes at least 16 bytes, its start and its count, which caps m before the resize.
  if (!take(bytes, at, m) || m > (bytes.size() - at) / (2 * sizeof(std::uint64_t))) return std::nullopt;
  out.refs.resize(m);
  for (SymbolRef& ref : out.refs) {
    std::uint64_t count = 0;
    if (!take(bytes, at, ref.start) || !take(bytes, at, count)) return std::nullopt;
    // Dividing the bytes left avoids overflow in count * 4, and start > n is tested first so that
    // n - start cannot wrap. start == n with no values is valid; symbol_ref produces it for bars
    // that begin after the last sampled time.
    if (count > (bytes.size() - at) / sizeof(float) || ref.start > n || count > n - ref.start) return std::nullopt;
    ref.values.resize(count);
    for (float& v : ref.values) take(bytes, at, v);
  }
  if (at != bytes.size()) return std::nullopt;
  return out;
}

std::uint64_t sample_step(std::uint64_t n, std::uint64_t symbols) {
  // Returning early also keeps n - 1 below from wrapping when n is 0.
  if (n <= 2) return 1;
  // The product saturates at the largest u64 instead of wrapping to a small total and so a small
  // step.
  std::uint64_t total = symbols != 0 && n > std::numeric_limits<std::uint64_t>::max() / symbols
                            ? std::numeric_limits<std::uint64_t>::max()
                            : n * symbols;
  std::uint64_t i = std::min(ceil_div(total, kMaxRefValues), n - 1);
  // With no symbols the total is 0 and so is the step, which would keep the loop in sample_times
  // from ever advancing.
  i = std::max<std::uint64_t>(i, 1);
  while (i < n - 1 && symbols != 0 && over_bound(n, symbols, i)) ++i;
  return i;
}

std::vector<std::int64_t> sample_times(std::span<const std::int64_t> times, std::uint64_t symbols) {
  std::vector<std::int64_t> out;
  if (times.empty()) return out;
  const std::uint64_t n = times.size();
  const std::uint64_t step = sample_step(n, symbols);
  for (std::uint64_t k = 0; k < n; k += step) out.push_back(times[k]);
  if ((n - 1) % step != 0) out.push_back(times[n - 1]);
  return out;
}

SymbolRef symbol_ref(std::span<const std::int64_t> sampled, const SymbolFrame& frame) {
  SymbolRef ref;
  const auto& bars = frame.bar_times;
  const size_t m = bars.size();
  if (m == 0) return ref;
  std::vector<data_identity::Column> full;
  // Columns of another length are dropped, since value j has to belong to bar j.
  for (const auto& column : frame.columns)
    if (column.values.size() == m) full.push_back(column);
  auto reference = data_identity::find_reference_series(full);
  // All-NaN returns leave the running sum at 0, which makes every later change 0.
  const std::vector<double> returns = reference ? reference->log_returns() : std::vector<double>(m, NAN);
  std::vector<double> cumulative(m);
  double sum = 0;
  for (size_t j = 0; j < m; ++j) {
    if (std::isfinite(returns[j])) sum += returns[j];
    cumulative[j] = sum;
  }
  // The window runs from the first sampled time at or after the first bar through the first one at
  // or after the last bar. With samples 10, 30, 50, 70 and bars 20 to 60, l is 1 and h is 4.
  const size_t l = std::lower_bound(sampled.begin(), sampled.end(), bars.front()) - sampled.begin();
  const size_t h = std::min<size_t>(
      std::lower_bound(sampled.begin(), sampled.end(), bars.back()) - sampled.begin() + 1, sampled.size());
  ref.start = l;
  if (l >= h) return ref;
  double previous = 0;
  for (size_t k = l; k < h; ++k) {
    // The last bar at or before the sampled time.
    const size_t u = std::upper_bound(bars.begin(), bars.end(), sampled[k]) - bars.begin() - 1;
    const double c = cumulative[u];
    ref.values.push_back(k == l ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(c - previous));
    previous = c;
  }
  return ref;
}

std::optional<SymbolRefs> symbol_refs_of(std::span<const std::int64_t> times, std::span<const SymbolFrame> frames) {
  if (times.empty() || frames.empty()) return std::nullopt;
  SymbolRefs out;
  out.times = sample_times(times, frames.size());
  out.refs.reserve(frames.size());
  for (const SymbolFrame& frame : frames) out.refs.push_back(symbol_ref(out.times, frame));
  return out;
}

}  // namespace qv::vault
