// KeptFloor: the trial floor of one request's data, taken once the way every
// floor is (forward::counted_floor over the project journal's fingerprints
// and the request's), and kept current while the request records its own
// trials instead of being counted again over every chain after each one.
// It remembers the fingerprints it counted and the marks of every file the
// count read (the ledgers, their links and anchors); a recording that finds
// them as the floor left them can only have moved the count by its own new
// trial lines. A line in a counted ledger whose chain is the whole file, or
// in a ledger made since (which holds only the request's lines on its own
// data), counts its key once, exactly as a count afresh would; a line
// anywhere else, or a file someone else touched, makes the floor stale, to
// be counted again.
//
// Only check() reads the journal (under its shared lock); the rest reads the
// ledger folder alone, so that it may run under the ledger folder's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qv-journal/ledger/file_marks.h"
#include "qv-journal/ledger/trial_floors.h"
#include "qv-journal/store/journal_error.h"

namespace qv::forward {

class KeptFloor {
 public:
  // forward::journal_floor's count (with the journal's anchor, given the
  // anchors folder) with what it read.
  static std::expected<KeptFloor, JournalError> take(const std::filesystem::path& project,
                                                     const std::filesystem::path& ledger_folder,
                                                     const std::vector<std::string>& extra,
                                                     std::chrono::nanoseconds lock_wait,
                                                     const std::optional<std::filesystem::path>& anchors);
  // Reads the journal's fingerprints again and counts again when they or
  // the counted files changed; an error is the journal's.
  std::expected<void, JournalError> check();
  // Counts again over the fingerprints last read.
  void recount();

  std::uint64_t trials() const { return counted_.floor.trials; }
  // What the counted ledgers show of damage: their anchors then count
  // trials that their lines, and so keys(), no longer hold.
  const chain::LedgerDamage& damage() const { return counted_.floor.damage; }
  // The keys the floor counts, sorted.
  std::shared_ptr<const std::vector<std::string>> keys();
  // Whether every ledger file the count read is as the floor last saw it.
  bool ledgers_current() const;
  // Whether new trial lines in ledger `id` move the floor by their keys
  // alone, so that add() keeps it exact.
  bool follows(std::string_view id) const;
  // A new trial line the request wrote in ledger `id`, while the floor was
  // current; call settle() after the write's last line.
  void add(std::string_view id, std::string_view trial_key);
  // The ledgers as they stand after the request's write are the floor's;
  // false (and the floor stale) when a line went where it does not count.
  bool settle();
  // Leaves the floor to be counted again at its next use.
  void drop() { stale_ = true; }

 private:
  struct Seen {
    std::vector<ledger::FileMark> ledgers;  // ledgers and links
    std::vector<ledger::FileMark> anchors;
    bool operator==(const Seen&) const = default;
  };
  static std::optional<Seen> look(const std::filesystem::path& ledger_folder);
  bool made_since(std::string_view id) const;
  bool counts_key(const std::string& key) const;

  std::filesystem::path project_;
  std::filesystem::path ledger_folder_;
  std::vector<std::string> extra_;
  std::chrono::nanoseconds lock_wait_{0};
  std::optional<std::filesystem::path> anchors_;
  std::vector<std::string> fingerprints_;
  Counted counted_;
  std::shared_ptr<std::vector<std::string>> keys_;  // counted_.floor.keys, shared with the journals it was handed to
  std::unordered_set<std::string> added_;                   // keys added since keys_ was made
  Seen seen_;
  bool stale_ = false;
};

}  // namespace qv::forward
