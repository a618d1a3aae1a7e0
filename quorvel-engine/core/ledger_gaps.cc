/*
 * Counts trials that missed their ledger, in a table shared by the process and in one small file
 * per key. A bump raises the table first and then the file, and count gives the larger of the two.
 * The table's lock is held only around the map, never during file access.
 */
#include "quorvel-engine/core/ledger_gaps.h"

#include <algorithm>
#include <charconv>

#include "qv-journal/store/chain_files.h"
#include "qv-sys/sha256.h"
#include "qv-sys/user_dirs.h"
#include "qv-sys/utf8.h"

namespace qv::ledger_record {

namespace {

// The largest 64-bit count has 20 digits, so this leaves room for a sign and white space.
constexpr std::size_t kGapFileCap = 64;

std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

GapTable& memory() {
  static GapTable table;
  return table;
}

std::string Gaps::key(std::string_view text) const {
  std::string hashed = folder ? sys::lossy_utf8(folder->string(), sys::Replace::maximal_prefix) : std::string();
  // The zero byte parts folder and text: without it "/a" with "bc" and "/ab" with "c" would give
  // the same key.
  hashed += '\0';
  hashed += sys::lossy_utf8(text, sys::Replace::maximal_prefix);
  return sys::sha256_hex(hashed);
}

void Gaps::bump(const std::string& key, const std::string& stem, std::uint64_t stored_elsewhere) const {
  std::uint64_t count = 0;
  {
    GapTable& table = memory();
    std::lock_guard guard(table.lock);
    count = ++table.counts[key];
  }
  if (!folder) return;
  const std::uint64_t stored = std::max(on_disk(stem), stored_elsewhere);
  // At the largest value the count stays put, since adding one would wrap it to 0.
  std::uint64_t next = stored == UINT64_MAX ? stored : stored + 1;
  // With 5 in memory and 2 stored, next is 3 and is raised to 5; with 1 in memory and 3 stored it
  // stays 4.
  if (count > next) next = count;
  if (!chain::make_private_folders(*folder)) return;
  // Replaced whole, so a crash never leaves a torn count behind.
  (void)chain::atomic_write(*folder / (stem + ".gap"), std::to_string(next) + "\n", chain::kPrivateFile);
}

std::uint64_t Gaps::on_disk(const std::string& stem) const {
  if (!folder) return 0;
  auto bytes = chain::read_capped(*folder / (stem + ".gap"), kGapFileCap);
  if (!bytes || !*bytes || !sys::is_utf8(**bytes)) return 0;
  std::string_view t = trimmed(**bytes);
  // std::from_chars takes no plus sign, so one is cut here; a minus stays and makes the parse
  // fail.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The digits must reach the end of the text: "12 3" parses as 12 but stops early and counts as
  // 0.
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return n;
}

std::uint64_t Gaps::count(std::string_view text) const {
  const std::string k = key(text);
  std::uint64_t in_memory = 0;
  {
    GapTable& table = memory();
    std::lock_guard guard(table.lock);
    if (auto it = table.counts.find(k); it != table.counts.end()) in_memory = it->second;
  }
  // The key serves as the stem, so a file written under another stem is not looked at.
  return std::max(in_memory, on_disk(k));
}

Gaps Gaps::of_user() {
  auto base = anchor::base_dir();
  return Gaps{base ? std::optional(*base / "ledger-gaps") : std::nullopt};
}

}  // namespace qv::ledger_record
