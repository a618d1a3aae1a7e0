// ledger_record::Gaps — how many trials could not be written to their trial
// ledger, per key: in a process-wide table for the life of the process and
// in one file per key ("{stem}.gap", the count and a newline, replaced whole;
// the stem is the key unless the caller names one) in the per-user
// `ledger-gaps` folder, so that the count outlives the process. A bump never
// fails: without a folder, or when the file cannot be written, only the
// in-memory count rises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ledger_record {

struct GapTable {
  std::mutex lock;
  std::map<std::string, std::uint64_t> counts;
};

// Made on first use.
GapTable& memory();

struct Gaps {
  std::optional<std::filesystem::path> folder;

  // Hex SHA-256 over the folder path, a zero byte and the text.
  std::string key(std::string_view text) const;
  void bump(const std::string& key) const { bump(key, key); }
  // Counts the key in memory and writes "{stem}.gap", never below the larger
  // of its stored count and `stored_elsewhere`, plus one.
  void bump(const std::string& key, const std::string& stem, std::uint64_t stored_elsewhere = 0) const;
  void mark(std::string_view text) const { bump(key(text)); }
  // The count in "{stem}.gap"; 0 for a missing, unreadable or malformed file.
  std::uint64_t on_disk(const std::string& stem) const;
  // The larger of this process's count for the text's key and the one on disk.
  std::uint64_t count(std::string_view text) const;

  // The real user's, in `ledger-gaps` of the per-user folder; no folder without one.
  static Gaps of_user();
};

}  // namespace qv::ledger_record
