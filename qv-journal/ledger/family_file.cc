/*
 * Turns a dataset's rows into one entry of time stamps and log returns per symbol, and moves such
 * entries to and from the bytes of a family file. A plan comes first: it picks each symbol's
 * reference column and the number of first values that fit the limit. Entries are then computed
 * from the plan in parallel, either all at once or piece by piece behind a header written in
 * advance. Both ways keep the symbol order, so they yield the same bytes. Reading goes the other
 * way and checks each length before using it.
 */
#include "qv-journal/ledger/family_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

#include "qv-journal/ledger/folder_names.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/store/chain_files.h"
#include "qv-sys/thread_set.h"

namespace qv::same_data {

namespace {

namespace fs = std::filesystem;

// The length is given because the text holds NUL bytes; without it the view would end at the first
// one.
constexpr std::string_view kMagic("QNFAM\0\0\2", 8);
// Eight bytes each for the magic, the entry count, the first time stamp and the last.
constexpr std::size_t kHeader = 32;

// The file's numbers are little-endian, as the machine's own.
static_assert(std::endian::native == std::endian::little);

// T must be eight bytes wide, as the copy takes eight bytes from v whatever its type.
template <class T>
void put(std::string& out, T v) {
  char raw[8];
  std::memcpy(raw, &v, 8);
  out.append(raw, 8);
}

// Checks no bounds: the caller makes sure that eight bytes follow `at`. Copying also works where
// the offset is not aligned for T.
template <class T>
T get(std::string_view bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

void put_header(std::string& out, std::uint64_t count, std::pair<std::int64_t, std::int64_t> span) {
  out.append(kMagic);
  put<std::uint64_t>(out, count);
  put(out, span.first);
  put(out, span.second);
}

// Only the number of times is written, so values must be equally long. An entry of three takes 8 +
// 24 + 24 = 56 bytes.
void put_entry(std::string& out, const Entry& e) {
  put<std::uint64_t>(out, e.times.size());
  out.append(reinterpret_cast<const char*>(e.times.data()), 8 * e.times.size());
  out.append(reinterpret_cast<const char*>(e.values.data()), 8 * e.values.size());
}

// Values of the entries made and written at a time by family_pieces.
constexpr std::size_t kPieceValues = 65'536;

// Each symbol's rows, and the column and first values of its reference
// series for those with one.
struct Plan {
  struct Found {
    std::size_t column = 0;
    data_identity::SeriesKind kind{};
    std::size_t count = 0;  // values kept
  };
  // Row numbers into the dataset, one list per symbol; found runs parallel to it and is empty
  // where a symbol has no reference series.
  std::vector<value::RowList> symbols;
  std::vector<std::optional<Found>> found;
};

std::expected<Plan, JournalError> plan_of(const value::Rows& rows) {
  if (auto ok = rows.check(); !ok) return std::unexpected(ok.error());
  Plan plan{value::symbol_rows(rows.times, rows.codes), {}};
  const auto& symbols = plan.symbols;
  // Sized before the workers start, so each one writes its own element and no lock is needed.
  plan.found.resize(symbols.size());
  // Each symbol's reference series (its column and kind), looked for on
  // all of its values, on the cores.
  sys::parallel_for_in_set(symbols.size(), sys::parallel_workers(), [&](std::size_t k) {
    const auto& symbol = symbols[k];
    // The columns below are views into these vectors, so each is filled before its view is taken
    // and not resized afterwards.
    std::vector<std::vector<double>> cut(rows.columns.size());
    std::vector<data_identity::Column> columns;
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
      cut[c].resize(symbol.size());
      for (std::size_t i = 0; i < symbol.size(); ++i) cut[c][i] = rows.columns[c].values[symbol[i]];
      columns.push_back({rows.columns[c].name, cut[c]});
    }
    // The column is recognised by the address of its values, which gives the right index even if
    // two columns share a name.
    if (const auto reference = data_identity::find_reference_series(columns))
      for (std::size_t c = 0; c < cut.size(); ++c)
        if (reference->values.data() == cut[c].data()) plan.found[k] = Plan::Found{c, reference->kind, symbol.size()};
  });
  // More values than a family file holds: every entry keeps the same number
  // of its first values. A log return reads only its own value and the one
  // before it, so only the values kept are computed.
  std::size_t entries = 0, total = 0;
  for (std::size_t k = 0; k < symbols.size(); ++k)
    if (plan.found[k]) ++entries, total += symbols[k].size();
  // Three symbols of 500,000 values make 1,500,000, so each keeps 1,048,576 / 3 = 349,525. A
  // symbol shorter than its share keeps all it has, and the room it leaves is not passed on.
  if (total > kMaxValues)
    for (auto& f : plan.found)
      if (f) f->count = std::min(f->count, kMaxValues / entries);
  // With more entries than kMaxValues the share rounds down to 0. Such symbols are dropped, since
  // decode refuses an entry without values and family_pieces reads the row at count - 1.
  for (auto& f : plan.found)
    if (f && f->count == 0) f.reset();
  return plan;
}

// plan.found[k] must be set. Rows and plan are only read, so several workers may call this at once
// for different symbols.
Entry entry_of(const value::Rows& rows, const Plan& plan, std::size_t k) {
  const auto& symbol = plan.symbols[k];
  const auto& found = *plan.found[k];
  const auto& column = rows.columns[found.column];
  std::vector<double> values(found.count);
  for (std::size_t i = 0; i < found.count; ++i) values[i] = column.values[symbol[i]];
  Entry out;
  out.values = data_identity::ReferenceSeries{column.name, values, found.kind}.log_returns();
  out.times.resize(found.count);
  for (std::size_t i = 0; i < found.count; ++i) out.times[i] = rows.times[symbol[i]];
  return out;
}

}  // namespace

// Looks at the first and last time of each entry only, so the times must be ascending.
std::pair<std::int64_t, std::int64_t> span_of(std::span<const Entry> entries) {
  std::pair<std::int64_t, std::int64_t> span{std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
  for (const auto& e : entries) {
    if (e.times.empty()) continue;
    span.first = std::min(span.first, e.times.front());
    span.second = std::max(span.second, e.times.back());
  }
  return span;
}

// Nothing is checked here: decode takes the result back only if every entry is non-empty and its
// times strictly increase.
std::string encode(std::span<const Entry> entries) {
  std::size_t size = kHeader;
  for (const auto& e : entries) size += 8 + 8 * (e.times.size() + e.values.size());
  // One allocation: a file grown by doubling held up to twice its 24 MiB.
  std::string out;
  out.reserve(size);
  put_header(out, entries.size(), span_of(entries));
  for (const auto& e : entries) put_entry(out, e);
  return out;
}

std::optional<std::vector<Entry>> decode(std::string_view bytes) {
  if (bytes.size() < kHeader || bytes.substr(0, 8) != kMagic) return std::nullopt;
  // The count is not used to reserve memory; a count that is too large fails at the first entry
  // that isn't there.
  const auto count = get<std::uint64_t>(bytes, 8);
  std::vector<Entry> entries;
  std::size_t at = kHeader, total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` never passes the end of the bytes, so this subtraction cannot wrap.
    if (bytes.size() - at < 8) return std::nullopt;
    const auto n = get<std::uint64_t>(bytes, at);
    at += 8;
    // n comes from the file and may be huge. Comparing it with the room left avoids a sum that
    // could overflow.
    if (n == 0 || n > kMaxValues - total) return std::nullopt;
    total += n;
    // Dividing avoids the overflow that 16 * n could have, and the test comes before any memory is
    // taken. With 40 bytes left, n can be at most 2.
    if ((bytes.size() - at) / 16 < n) return std::nullopt;
    Entry e;
    e.times.resize(n);
    e.values.resize(n);
    std::memcpy(e.times.data(), bytes.data() + at, 8 * n);
    std::memcpy(e.values.data(), bytes.data() + at + 8 * n, 8 * n);
    at += 16 * n;
    if (std::adjacent_find(e.times.begin(), e.times.end(), std::greater_equal<>()) != e.times.end())
      return std::nullopt;
    entries.push_back(std::move(e));
  }
  if (at != bytes.size()) return std::nullopt;
  const auto span = span_of(entries);
  // The span in the header must be the one the entries give; for no entries that is (max, min).
  if (get<std::int64_t>(bytes, 16) != span.first || get<std::int64_t>(bytes, 24) != span.second) return std::nullopt;
  return entries;
}

std::expected<std::optional<std::vector<Entry>>, JournalError> load_fam(const fs::path& folder, std::string_view key) {
  // The cap fits the longest valid file, 1,048,576 entries of one value, each taking 8 + 16 bytes.
  auto bytes = chain::read_capped(folder / (std::string(key) + ".fam"), kFamCap);
  if (!bytes) {
    // Only a failed read is passed on, so that a caller can tell it from a file that holds nothing
    // usable.
    if (bytes.error().variant() == JournalError::Variant::Io) return std::unexpected(bytes.error());
    return std::optional<std::vector<Entry>>();
  }
  if (!*bytes) return std::optional<std::vector<Entry>>();
  return decode(**bytes);
}

std::optional<std::vector<Entry>> read_fam(const fs::path& folder, std::string_view key) {
  auto loaded = load_fam(folder, key);
  return loaded ? std::move(*loaded) : std::nullopt;
}

std::expected<std::vector<std::string>, JournalError> list_keys(const fs::path& folder, std::string_view suffix) {
  auto names = ledger::folder_names(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> out;
  // The exact length leaves no room for anything between the key and the suffix.
  for (std::string_view name : *names)
    if (name.size() == 64 + suffix.size() && name.ends_with(suffix) && ledger::is_hex64(name.substr(0, 64)))
      out.emplace_back(name.substr(0, 64));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> shas_with(const fs::path& folder, std::string_view suffix) {
  auto keys = list_keys(folder, suffix);
  return keys ? std::move(*keys) : std::vector<std::string>{};
}

std::expected<std::vector<Entry>, JournalError> family_entries(const value::Rows& rows) {
  auto plan = plan_of(rows);
  if (!plan) return std::unexpected(plan.error());
  // Maps each place in the result to its symbol, so the workers can fill the places in any order
  // without changing the result.
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < plan->found.size(); ++k)
    if (plan->found[k]) kept.push_back(k);
  std::vector<Entry> out(kept.size());
  sys::parallel_for_in_set(kept.size(), sys::parallel_workers(),
                           [&](std::size_t i) { out[i] = entry_of(rows, *plan, kept[i]); });
  return out;
}

// Inside this function `put` is the caller's callback and hides the template of that name.
bool family_pieces(const value::Rows& rows, const std::function<bool(std::string_view)>& put) {
  auto plan = plan_of(rows);
  if (!plan) return false;
  std::vector<std::size_t> kept;
  // The header goes out before any entry exists, so the span is worked out from the plan. It must
  // equal what span_of would give, or decode refuses the file.
  std::pair<std::int64_t, std::int64_t> span{std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
  for (std::size_t k = 0; k < plan->found.size(); ++k) {
    if (!plan->found[k]) continue;
    kept.push_back(k);
    // The times kept are the first of the symbol's, in order.
    const auto& symbol = plan->symbols[k];
    span.first = std::min(span.first, rows.times[symbol[0]]);
    span.second = std::max(span.second, rows.times[symbol[plan->found[k]->count - 1]]);
  }
  std::string piece;
  put_header(piece, kept.size(), span);
  std::vector<Entry> made;
  for (std::size_t from = 0; from < kept.size();) {
    // Takes at least one entry, so the loop moves on even when a single symbol exceeds the piece
    // size. Entries of 30,000 values go three to a piece: 60,000 is still below 65,536 and 90,000
    // is not.
    std::size_t to = from, values = 0;
    while (to < kept.size() && (to == from || values < kPieceValues)) values += plan->found[kept[to++]]->count;
    made.assign(to - from, Entry{});
    sys::parallel_for_in_set(to - from, sys::parallel_workers(),
                             [&](std::size_t i) { made[i] = entry_of(rows, *plan, kept[from + i]); });
    // In the first round the piece already starts with the header.
    for (const auto& e : made) put_entry(piece, e);
    if (!put(piece)) return false;
    piece.clear();
    from = to;
  }
  // Without any entries the loop never ran and the header is still waiting; otherwise the piece is
  // empty by now.
  return piece.empty() || put(piece);
}

}  // namespace qv::same_data
