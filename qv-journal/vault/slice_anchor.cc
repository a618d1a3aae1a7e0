/*
 * Turns a slice record into its stored bytes and puts record and anchor on disk.
 * write_slice_anchor sets the family ids and version first, because the bytes, the padding and the
 * hash all depend on them. The same byte string is written and hashed, so the anchor covers the
 * padding too. A stop between the last two steps leaves an anchor and slice.pending but no
 * slice.json.
 */
#include "qv-journal/vault/slice_anchor.h"

#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/vault/private_write.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"
#include "qv-sys/sha256.h"

namespace qv::vault {

namespace fs = std::filesystem;

namespace {

// Above any record a registration can make (a series of 5,000,000 bars).
constexpr size_t kRecordCap = size_t{1} << 30;

// The record with every held-back value at its longest text.
SliceRecord padded_copy(const SliceRecord& record) {
  SliceRecord copy = record;
  auto& s = copy.series;
  // The two series may differ in length; with 3 times and 1 return only index 0 is looked at.
  const size_t n = std::min(s.ts_ns.size(), s.ref_returns.size());
  // This is -2.2250738585072014e-308, whose text takes 24 characters.
  const double longest = std::bit_cast<double>(std::uint64_t{0x8010000000000000});
  for (size_t i = 0; i < n; ++i) {
    // Bars before the boundary aren't held back and keep their real length.
    if (s.ts_ns[i] < record.boundary_ns) continue;
    s.ts_ns[i] = std::numeric_limits<std::int64_t>::min();
    s.ref_returns[i] = longest;
  }
  copy.boundary_ns = std::numeric_limits<std::int64_t>::min();
  copy.tail_start = "9999-12-31";
  copy.tail_end = "9999-12-31";
  return copy;
}

}  // namespace

std::expected<std::string, VaultError> harness_bytes(const SliceRecord& record) {
  std::string bytes = record_bytes(record);
  const size_t padded = record_bytes(padded_copy(record)).size();
  // The sizes are unsigned, so without this test the subtraction below would wrap to a huge count.
  // A tail date of more than ten characters can lead here.
  if (padded < bytes.size()) return std::unexpected(internal("a harness slice record is longer than its padded length"));
  bytes.append(padded - bytes.size(), ' ');
  return bytes;
}

std::expected<SliceRecord, VaultError> write_slice_anchor(const fs::path& slice_folder, const fs::path& anchor_path,
                                                          SliceRecord record, std::vector<std::string> family_ids) {
  record.family_ids = std::move(family_ids);
  record.v = record.origin == Origin::harness ? 4 : 3;
  std::string bytes;
  if (record.origin == Origin::harness) {
    auto padded = harness_bytes(record);
    if (!padded) return std::unexpected(padded.error());
    bytes = std::move(*padded);
  } else {
    bytes = record_bytes(record);
  }
  struct stat st;
  // lstat doesn't follow links, so even a dangling link counts as an existing anchor.
  if (::lstat(anchor_path.c_str(), &st) == 0)
    return std::unexpected(internal("a slice anchor already exists for a new slice id"));
  const fs::path pending = slice_folder / kPendingName;
  // The exclusive create makes a leftover slice.pending fail here, before an anchor is written.
  if (auto w = write_private(pending, bytes); !w) return std::unexpected(internal(w.error().display()));
  if (auto a = chain::atomic_write(anchor_path, sys::sha256_hex(bytes), chain::kPrivateFile); !a)
    return std::unexpected(internal(a.error().display()));
  if (auto r = sys::os().rename(pending, slice_folder / kRecordName); !r)
    return std::unexpected(internal(sys::os_error_text(r.error())));
  return record;
}

std::expected<std::optional<std::string>, JournalError> read_opt(const fs::path& path) {
  return chain::read_capped(path, kRecordCap);
}

}  // namespace qv::vault
