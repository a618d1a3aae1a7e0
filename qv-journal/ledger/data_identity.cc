/*
 * Builds the identity of a dataset and decides whether another view holds the same data. create
 * picks one of three kinds from the row count and from whether a reference series is found;
 * matches then follows the branch of the stored kind and recomputes the same hashes over the same
 * number of leading rows. Both go through the shared hash helpers, so a change to the bytes those
 * feed in would stop stored identities from matching.
 */
#include "qv-journal/ledger/data_identity.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "qv-journal/ledger/canonical_text.h"
#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-json/debug_quote.h"
#include "qv-json/fields.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/sha256.h"

namespace qv::data_identity {

namespace {

// Domain tags: fixed for good, since stored ledgers hold hashes made with them.
constexpr std::string_view kTsTag = "qv-ledger-timestamps";
constexpr std::string_view kPrefixTag = "qv-ledger-prefix1";
constexpr std::string_view kRefTag = "qv-ledger-ref1";
static_assert(kTsTag.size() == 20 && kPrefixTag.size() == 17 && kRefTag.size() == 14);

// Writes the low byte first by shifting, whatever the machine's order: 258 becomes 02 01 and six
// zero bytes.
void put_u64(sys::Sha256& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(std::string_view(reinterpret_cast<const char*>(b), 8));
}

// Equal data must give equal bytes, so every NaN payload becomes one pattern, and -0, which
// compares equal to 0, loses its sign.
std::uint64_t canonical_bits(double v) {
  if (std::isnan(v)) return 0x7FF8000000000000ULL;
  if (v == 0) return 0;
  return std::bit_cast<std::uint64_t>(v);
}

// The count goes in first, so the end of the stamps is fixed and cannot blur into the columns that
// prefix_hash adds after them.
void put_times(sys::Sha256& h, std::span<const std::int64_t> times) {
  put_u64(h, times.size());
  // Little-endian machines hash the buffer as it lies.
  static_assert(std::endian::native == std::endian::little);
  h.update(std::string_view(reinterpret_cast<const char*>(times.data()), times.size() * 8));
}

// These words must stay the ones from_json compares against. The last return is reached only by a
// value outside the enumerators.
std::string kind_word(IdentityKind k) {
  switch (k) {
    case IdentityKind::exact: return "exact";
    case IdentityKind::tolerant: return "tolerant";
    case IdentityKind::prefix: return "prefix";
  }
  return "exact";
}

constexpr std::string_view kIdentityKinds[] = {"exact", "tolerant", "prefix"};
constexpr std::string_view kSeriesKinds[] = {"price", "return", "log_return"};
// The rank correlation at which other rows are the same data.
constexpr double kTolerant = 0.99;

// Log returns of the current data paired with the stored ones at lag b,
// when they match closely enough to be the same data. Most datasets of a
// folder are other data, which a few quantiles tell apart without ranking
// a million returns.
std::optional<double> correlation_at(std::span<const double> stored, std::span<const double> current,
                                     std::int64_t b) {
  // Signed, because b can be negative and the overlap can come out below zero.
  const auto s = static_cast<std::int64_t>(stored.size());
  const auto c = static_cast<std::int64_t>(current.size());
  // Row i of current pairs with row i + b of stored. With 1000 stored, 900 current and b = 200,
  // rows 0 to 799 pair with 200 to 999; with b = -50, rows 50 to 899 pair with 0 to 849.
  const std::int64_t from = std::max<std::int64_t>(-b, 0);
  const std::int64_t to = std::min(s - b, c);
  // Also catches an empty or negative overlap before subspan is given its length.
  if (to - from < static_cast<std::int64_t>(kMinRows)) return std::nullopt;
  const auto x = current.subspan(from, to - from), y = stored.subspan(from + b, to - from);
  if (spearman_surely_below(x, y, kTolerant)) return std::nullopt;
  return spearman(x, y);
}

}  // namespace

// Uppercase digits are refused rather than folded, so callers can compare the results as plain
// strings.
std::expected<std::string, JournalError> norm_sha(std::string_view text) {
  const std::string_view rest = sys::without_sha256_prefix(text);
  if (!sys::is_lower_hex(rest, 64))
    return std::unexpected(JournalError::invalid("not a sha256 (64 lowercase hex digits): " + json::debug_quote(text)));
  return std::string(rest);
}

// create and matches call this first, since head and the hashes cut each column to a row count
// without testing its length.
std::expected<std::string, JournalError> DatasetView::check() const {
  auto sha = norm_sha(sha256);
  if (!sha) return sha;
  for (const Column& c : columns)
    if (c.values.size() != times.size())
      return std::unexpected(JournalError::invalid(fmt::format("column {} has {} values for {} rows",
                                                               json::debug_quote(c.name), c.values.size(),
                                                               times.size())));
  return sha;
}

// Copies no rows, so the result is valid only while the original buffers are. Its sha256 is still
// that of the whole file.
DatasetView DatasetView::head(std::size_t n) const {
  DatasetView out{sha256, times.first(n), {}};
  out.columns.reserve(columns.size());
  for (const Column& c : columns) out.columns.push_back({c.name, c.values.first(n)});
  return out;
}

std::string ts_hash(std::span<const std::int64_t> times) {
  sys::Sha256 h;
  h.update(kTsTag);
  put_times(h, times);
  return chain::digest_str(h);
}

// The column count and name lengths keep boundaries unambiguous, so "ab" followed by "c" differs
// from "a" followed by "bc". Values need no length because the row count is already hashed. Names
// and column order are part of the hash.
std::string prefix_hash(const DatasetView& view) {
  sys::Sha256 h;
  h.update(kPrefixTag);
  put_times(h, view.times);
  put_u64(h, view.columns.size());
  for (const Column& c : view.columns) {
    put_u64(h, c.name.size());
    h.update(c.name);
    h.update(reference_bytes(c.values));
  }
  return chain::digest_str(h);
}

std::string ref_hash(std::string_view bytes) {
  sys::Sha256 h;
  h.update(kRefTag);
  h.update(bytes);
  return chain::digest_str(h);
}

// Copies the bits in machine order, which the little-endian assertion in put_times makes the
// stored order.
std::string reference_bytes(std::span<const double> values) {
  std::string out(values.size() * 8, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t bits = canonical_bits(values[i]);
    std::memcpy(out.data() + 8 * i, &bits, 8);
  }
  return out;
}

// Trailing bytes short of a full value are dropped: 20 bytes give two values. memcpy is used
// because text bytes need not be aligned for double.
std::vector<double> values_of(std::string_view bytes) {
  std::vector<double> out(bytes.size() / 8);
  std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

std::expected<DataIdentity, JournalError> DataIdentity::create(const DatasetView& view) {
  auto sha = view.check();
  if (!sha) return std::unexpected(sha.error());
  const std::size_t n = view.rows();
  DataIdentity id;
  id.dataset_sha256 = *sha;
  // Up to 249 rows the default kind, exact, stands, and no time stamp or value hash is kept.
  if (n <= kExactRows) {
    id.rows = n;
    return id;
  }
  // Everything below covers just the first m rows, and rows stores m, not n: a file of 2,000,000
  // rows is recorded as 1,048,576, so rows added past the cap do not change the hashes.
  const std::size_t m = std::min(n, kMaxRows);
  const DatasetView head = view.head(m);
  id.rows = m;
  id.ts_sha256 = ts_hash(head.times);
  auto ref = find_reference_series(head.columns);
  if (!ref) {
    id.kind = IdentityKind::prefix;
    id.prefix_sha256 = prefix_hash(head);
    return id;
  }
  // The hash goes into the JSON, while the values themselves stay on the identity for the caller
  // to store.
  std::vector<double> logs = ref->log_returns();
  id.kind = IdentityKind::tolerant;
  id.ref_column = ref->column;
  id.ref_kind = ref->kind;
  id.ref_sha256 = ref_hash(reference_bytes(logs));
  id.ref_log_returns = std::move(logs);
  return id;
}

std::expected<Verdict, JournalError> matches(const DataIdentity& stored, const DatasetView& view,
                                             const RefLoader& load_ref) {
  auto sha = view.check();
  if (!sha) return std::unexpected(sha.error());
  const std::size_t n = view.rows();
  // The verdict carries the stored row count even when nothing matches.
  Verdict v{Match::none, stored.rows};
  if (stored.kind == IdentityKind::exact) {
    if (n <= kExactRows && *sha == stored.dataset_sha256) v.match = Match::same_data;
    return v;
  }
  if (n < kMinRows || stored.rows < kMinRows) return v;
  const bool covers = n >= stored.rows;
  const std::size_t rows = static_cast<std::size_t>(stored.rows);
  // covers is tested first because first(rows) needs at least that many stamps. A view grown from
  // 1000 to 1200 rows is hashed over its first 1000 and still agrees.
  const bool ts_ok = covers && stored.ts_sha256 && ts_hash(view.times.first(rows)) == *stored.ts_sha256;
  if (stored.kind == IdentityKind::prefix) {
    // ts_ok implies covers, which keeps head(rows) within the view.
    if (ts_ok && stored.prefix_sha256 && prefix_hash(view.head(rows)) == *stored.prefix_sha256)
      v.match = Match::same_data;
    return v;
  }
  // An empty std::function throws when called, so it is tested first and counts as no reference.
  auto reference = load_ref ? load_ref() : std::nullopt;
  // Without a series of exactly the stored length there is nothing to correlate, and the leading
  // time stamps alone decide.
  if (!reference || reference->size() != stored.rows) {
    if (ts_ok) v.match = Match::same_data;
    return v;
  }
  // Equal stamps mean the rows already line up, so lag 0 over the stored length is enough.
  // Otherwise rows may have been trimmed or shifted, and the whole view is tried at the lags
  // lineups proposes.
  const DatasetView searched = ts_ok ? view.head(rows) : view;
  auto series = find_reference_series(searched.columns);
  if (!series) return v;
  const std::vector<double> current = series->log_returns();
  const std::vector<std::int64_t> lags =
      ts_ok ? std::vector<std::int64_t>{0} : lineups(*reference, current);
  std::optional<double> best;
  // Lags with too little overlap or a surely low correlation give nothing and are passed over; the
  // highest of the rest counts.
  for (std::int64_t b : lags) {
    auto r = correlation_at(*reference, current, b);
    if (r && (!best || *r > *best)) best = r;
  }
  if (best && *best >= kTolerant) v.match = Match::tolerant;
  return v;
}

// The two kinds are read as text and mapped afterwards, so an unknown word gets its own error.
// Which optional members belong to which kind is not checked here; matches tests the hashes for
// presence before using them.
std::expected<DataIdentity, std::string> DataIdentity::from_json(const json::Value& value) {
  std::string kind;
  std::optional<std::string> ref_kind;
  DataIdentity id;
  auto read = json::Record("DataIdentity")
                  .required("kind", kind)
                  .required("rows", id.rows)
                  .required("dataset_sha256", id.dataset_sha256)
                  .optional("ts_sha256", id.ts_sha256)
                  .optional("prefix_sha256", id.prefix_sha256)
                  .optional("ref_column", id.ref_column)
                  .optional("ref_kind", ref_kind)
                  .optional("ref_sha256", id.ref_sha256)
                  .read(value);
  if (!read) return std::unexpected(read.error());
  if (kind == "exact") id.kind = IdentityKind::exact;
  else if (kind == "tolerant") id.kind = IdentityKind::tolerant;
  else if (kind == "prefix") id.kind = IdentityKind::prefix;
  else return std::unexpected(json::unknown_variant(kind, kIdentityKinds));
  if (ref_kind) {
    id.ref_kind = series_kind_of(*ref_kind);
    if (!id.ref_kind) return std::unexpected(json::unknown_variant(*ref_kind, kSeriesKinds));
  }
  return id;
}

// Absent members are left out rather than written as null. ref_log_returns is not written, so an
// identity read back has only its hash, and matches needs the loader for the values.
void DataIdentity::append_json(std::string& out) const {
  ledger::MemberWriter w(out);
  w.text("kind", kind_word(kind));
  w.u64("rows", rows);
  w.text("dataset_sha256", dataset_sha256);
  if (ts_sha256) w.text("ts_sha256", *ts_sha256);
  if (prefix_sha256) w.text("prefix_sha256", *prefix_sha256);
  if (ref_column) w.text("ref_column", *ref_column);
  if (ref_kind) w.text("ref_kind", kind_name(*ref_kind));
  if (ref_sha256) w.text("ref_sha256", *ref_sha256);
  w.close();
}

}  // namespace qv::data_identity
