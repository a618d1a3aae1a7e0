/*
 * Grows a .win file per ledger: a run of values, guarded by a digest, that views are lined up with
 * and merged into. follow() drives it: the identity comes from the ledger's open line and the base
 * from the memo, the .win file or, for a first window, the .ref file; then the lag is found, the
 * series are merged and the file is replaced whole. The memo holds the view's own series, which
 * lag_of fills and window_file reads, so one memo must serve a single view and the lag must come
 * first.
 */
#include "qv-journal/ledger/ledger_window.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/private_files.h"
#include "qv-journal/ledger/series_lineup.h"
#include "qv-journal/store/chain_files.h"
#include "qv-sys/sha256.h"

namespace qv {

namespace fs = std::filesystem;
using data_identity::DataIdentity;

namespace {

// A window file is these 16 bytes, then a 32-byte digest, then eight bytes a value, which makes
// the header 48 bytes.
constexpr std::string_view kMagic = "quorvel-window1\n";
constexpr std::string_view kWindowTag = "quorvel-window-v1";
static_assert(kMagic.size() == 16 && kWindowTag.size() == 17);
constexpr std::size_t kHeader = 48;
constexpr std::size_t kMinValues = data_identity::kMinRows;
constexpr std::size_t kMaxValues = data_identity::kMaxRows;
constexpr std::size_t kWindowCap = kHeader + 8 * kMaxValues;

// Hashes the length as eight little-endian bytes, so 64 becomes the byte 64 and seven zeros. With
// a length ahead of each, the id and the ref hash cannot trade bytes and still feed the digest the
// same input.
void put_len(sys::Sha256& h, std::uint64_t n) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
  h.update(std::string_view(reinterpret_cast<const char*>(b), 8));
}

fs::path win_path(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".win"); }

// The header's 32 digest bytes name the window's values.
std::string window_key(std::string_view digest) { return "window " + std::string(digest); }

// The window's values as a base: the memo's copy while the file is still the
// one it wrote, else read from the file.
std::variant<std::monostate, window::Damaged, window::Base> window_base(const fs::path& folder, std::string_view id,
                                                                        const DataIdentity& identity,
                                                                        const window::Memo& memo) {
  // Id and ref hash both go into the file's digest. When they match and the file's mark has not
  // moved, the file is taken as this memo's own write, and reading and hashing it again is
  // skipped.
  if (identity.kind == data_identity::IdentityKind::tolerant && memo.written && memo.written->ledger == id &&
      memo.written->ref_sha256 == identity.ref_sha256)
    if (auto mark = ledger::mark_of(win_path(folder, id)); mark && *mark == memo.written->mark) {
      const std::string_view b = *memo.written->bytes;
      return window::Base{window_key(b.substr(kMagic.size(), kHeader - kMagic.size())),
                          data_identity::values_of(b.substr(kHeader))};
    }
  return window::load_base(folder, id, identity);
}

// The window file from the base at the lag, made once for the same inputs;
// none when the window would not change.
std::shared_ptr<const std::string> window_file(std::string_view id, const DataIdentity& identity,
                                               const window::Base& base, std::int64_t lag, window::Memo& memo) {
  // The view is no part of the key, because memo.current is tied to one view.
  for (const window::Memo::Made& made : memo.made)
    if (made.ledger == id && made.ref_sha256 == identity.ref_sha256 && made.base_key == base.key && made.lag == lag)
      return made.bytes;
  auto merged = window::merged(base.values, lag, memo.current);
  if (!merged) return nullptr;
  auto bytes = std::make_shared<const std::string>(window::file_bytes(id, identity, *merged));
  if (memo.made.size() == 2) memo.made.erase(memo.made.begin());
  memo.made.push_back(window::Memo::Made{std::string(id), identity.ref_sha256, base.key, lag, bytes});
  return bytes;
}

// The lag at which the view lines up with the base, worked out once per base.
std::expected<std::optional<std::int64_t>, JournalError> lag_of(const window::Base& base,
                                                                const data_identity::DatasetView& view,
                                                                window::Memo& memo) {
  // A base that did not line up is remembered as none, so it is not tried twice; an error is not
  // remembered.
  if (auto known = memo.lags.find(base.key); known != memo.lags.end()) return known->second;
  auto lined = data_identity::window_lineup(base.values, view);
  if (!lined) return std::unexpected(lined.error());
  std::optional<std::int64_t> lag;
  if (*lined) {
    lag = (*lined)->lag;
    // The series depends on the view alone, so the first base that lines up provides it for later
    // ones.
    if (memo.current.empty()) memo.current = std::move((*lined)->current);
  }
  memo.lags.emplace(base.key, lag);
  return lag;
}

}  // namespace

std::array<unsigned char, 32> window::digest(std::string_view ledger_id, const DataIdentity& identity,
                                             std::string_view value_bytes) {
  sys::Sha256 h;
  h.update(kWindowTag);
  put_len(h, ledger_id.size());
  h.update(ledger_id);
  const std::string_view ref = identity.ref_sha256 ? std::string_view(*identity.ref_sha256) : std::string_view();
  put_len(h, ref.size());
  h.update(ref);
  h.update(value_bytes);
  return h.digest();
}

// Gives monostate when there is no window to start from, and Damaged when the file is foreign,
// unreadable, misshapen or does not fit its digest. follow() relies on the difference: it begins
// from the .ref file on the first and leaves the window alone on the second.
std::variant<std::monostate, window::Damaged, window::Base> window::load_base(const fs::path& folder,
                                                                              std::string_view ledger_id,
                                                                              const DataIdentity& identity) {
  if (identity.kind != data_identity::IdentityKind::tolerant) return std::monostate{};
  const fs::path path = win_path(folder, ledger_id);
  if (!ledger::refuse_foreign(path)) return Damaged{};
  auto bytes = chain::read_capped(path, kWindowCap);
  if (!bytes) return Damaged{};
  if (!*bytes) return std::monostate{};
  const std::string& b = **bytes;
  if (b.size() < kHeader || !b.starts_with(kMagic)) return Damaged{};
  // The header is itself a multiple of eight, so the last test rules out a value cut short: 2448
  // bytes hold the header and 300 values, 2449 bytes do not pass.
  if (b.size() < kHeader + 8 * kMinValues || b.size() > kWindowCap || b.size() % 8 != 0) return Damaged{};
  const std::string_view values = std::string_view(b).substr(kHeader);
  const auto want = digest(ledger_id, identity, values);
  if (std::memcmp(want.data(), b.data() + kMagic.size(), want.size()) != 0) return Damaged{};
  return Base{window_key(std::string_view(b).substr(kMagic.size(), want.size())), data_identity::values_of(values)};
}

window::Loaded window::load(const fs::path& folder, std::string_view ledger_id, const DataIdentity& identity) {
  auto loaded = load_base(folder, ledger_id, identity);
  if (auto* base = std::get_if<Base>(&loaded)) return std::move(base->values);
  if (std::holds_alternative<Damaged>(loaded)) return Damaged{};
  return std::monostate{};
}

std::string window::file_bytes(std::string_view ledger_id, const DataIdentity& identity,
                               std::span<const double> values) {
  const std::string value_bytes = data_identity::reference_bytes(values);
  const auto d = digest(ledger_id, identity, value_bytes);
  std::string out(kMagic);
  out.append(reinterpret_cast<const char*>(d.data()), d.size());
  out += value_bytes;
  return out;
}

std::expected<std::optional<data_identity::Lineup>, JournalError> data_identity::window_lineup(
    std::span<const double> stored, const DatasetView& view) {
  if (auto sha = view.check(); !sha) return std::unexpected(sha.error());
  if (view.rows() < kMinRows || stored.size() < kMinRows) return std::optional<Lineup>();
  auto series = find_reference_series(view.columns);
  if (!series) return std::optional<Lineup>();
  std::vector<double> current = series->log_returns();
  const std::span<const double> c(current);
  std::optional<Lineup> best;
  for (std::int64_t b : lineups(stored, current)) {
    // At lag b, current value i stands beside stored value i + b. With 100 values each and b = -3,
    // i runs from 3 to 99 against stored 0 to 96, which is 97 pairs; with b = 5 it runs from 0 to
    // 94 against 5 to 99.
    const std::int64_t from = std::max<std::int64_t>(-b, 0);
    const std::int64_t to = std::min(static_cast<std::int64_t>(stored.size()) - b, static_cast<std::int64_t>(c.size()));
    // This also drops lags with no overlap, where to - from would be negative and the subspans
    // below invalid.
    if (to - from < static_cast<std::int64_t>(kMinRows)) continue;
    auto r = spearman(c.subspan(from, to - from), stored.subspan(from + b, to - from));
    if (!r || *r < 0.99) continue;
    if (!best || *r > best->correlation) best = Lineup{*r, b, {}};
  }
  // Moved only now, since c looked into this vector during the loop.
  if (best) best->current = std::move(current);
  return best;
}

std::optional<std::vector<double>> window::merged(std::span<const double> base, std::int64_t b,
                                                   std::span<const double> c) {
  const auto base_len = static_cast<std::int64_t>(base.size());
  const auto c_len = static_cast<std::int64_t>(c.size());
  // Positions count in the base, so c[i] lands at i + b, and from is negative when c starts
  // earlier. A base of 5 values, b = 3 and 4 values in c give positions 0 to 6, where 5 and 6 come
  // from c[2] and c[3].
  const std::int64_t from = std::min<std::int64_t>(0, b);
  const std::int64_t to = std::max(base_len, b + c_len);
  bool changed = b < 0 || b + c_len > base_len;
  std::vector<double> merged;
  merged.reserve(static_cast<std::size_t>(to - from));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int64_t j = from; j < to; ++j) {
    // A finite base value wins over c, which only fills holes and extends the ends, so a number
    // once stored is not rewritten.
    if (j >= 0 && j < base_len && std::isfinite(base[j])) {
      merged.push_back(base[j]);
    } else if (j - b >= 0 && j - b < c_len) {
      const double v = c[j - b];
      merged.push_back(std::isfinite(v) ? v : nan);
      changed = changed || std::isfinite(v);
    } else {
      // Neither side covers this place. The NaN holds it open so that later values keep their
      // positions.
      merged.push_back(nan);
    }
  }
  if (merged.size() > kMaxValues) {
    // Over the cap, values go from the front, unless the merge grew only at the front; then the
    // end is cut, which keeps the side that was extended.
    if (b >= 0 || b + c_len > base_len) merged.erase(merged.begin(), merged.end() - kMaxValues);
    else merged.resize(kMaxValues);
  }
  if (!changed) return std::nullopt;
  return merged;
}

std::expected<void, JournalError> LedgerStore::follow(const fs::path& folder, std::string_view id,
                                                      const data_identity::DatasetView& view, window::Memo* memo) {
  window::Memo scratch;
  window::Memo& m = memo ? *memo : scratch;
  auto identity = read_open(folder, id);
  if (!identity) return {};
  window::Base base;
  auto loaded = window_base(folder, id, *identity, m);
  if (std::holds_alternative<window::Damaged>(loaded)) return {};
  if (auto* found = std::get_if<window::Base>(&loaded)) {
    base = std::move(*found);
  } else {
    if (identity->kind != data_identity::IdentityKind::tolerant) return {};
    auto ref = load_ref(folder, id, *identity);
    if (!ref) return {};
    // load_ref hands over only values that hash to the identity's ref_sha256.
    base = window::Base{"ref " + *identity->ref_sha256, std::move(*ref)};
  }
  auto lag = lag_of(base, view, m);
  if (!lag) return std::unexpected(lag.error());
  if (!*lag) return {};
  auto bytes = window_file(id, *identity, base, **lag, m);
  if (!bytes) return {};
  if (auto w = chain::atomic_write(win_path(folder, id), *bytes, chain::kPrivateFile); !w) return w;
  // Forgotten before the new mark is read, so a mark that cannot be had leaves no record of the
  // file just replaced.
  m.written.reset();
  if (auto mark = ledger::mark_of(win_path(folder, id)))
    m.written = window::Memo::Written{std::string(id), identity->ref_sha256, std::move(*mark), std::move(bytes)};
  return {};
}

}  // namespace qv
