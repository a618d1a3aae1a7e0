// KeptFloor: the trial floor of one request's data, taken once the way every
// floor is (forward::counted_floor over the project journal's fingerprints
// and the request's), and kept current while the request records its own
// trials instead of being counted again over every chain after each one.
// It remembers the marks of every file the count read (the ledgers, their
// links and anchors, and the journal by its stamp); a recording that finds
// them as the floor left them can only have moved the count by its own new
// trial lines. A line in a counted ledger whose chain is the whole file, or
// in a ledger made since (which holds only the request's lines on its own
// data), counts its key once, exactly as a count afresh would; a line
// anywhere else, or a file someone else touched, makes the floor stale, to
// be taken again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/ledger/file_marks.h"
#include "qv-journal/ledger/trial_floors.h"
#include "qv-journal/store/journal_error.h"
#include "qv-sys/file_stamp.h"

namespace qv::forward {

class KeptFloor {
 public:
  // forward::journal_floor's count with what it read.
  static std::expected<KeptFloor, JournalError> take(const std::filesystem::path& project,
                                                     const std::filesystem::path& ledger_folder,
                                                     const std::vector<std::string>& extra,
                                                     std::chrono::nanoseconds lock_wait);
  // Counts again over the same project, folder and data; on failure the
  // floor stays stale.
  std::expected<void, JournalError> retake();

  std::uint64_t trials() const { return counted_.floor.trials; }
  // Whether every file the count read is as the floor last saw it.
  bool current() const;
  // The request wrote the journal itself: `before` and `after` are its
  // stamps around the write (none after when the write may not have been
  // the only change). Its runs are on the request's data, which the floor
  // counts already.
  void journal_written(const sys::FileStamp& before, const std::optional<sys::FileStamp>& after);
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
    std::optional<sys::FileStamp> journal;
    bool operator==(const Seen&) const = default;
  };
  static std::optional<Seen> look(const std::filesystem::path& ledger_folder, const std::filesystem::path& journal);
  static std::optional<Seen> look_ledgers(const std::filesystem::path& ledger_folder);
  bool made_since(std::string_view id) const;

  std::filesystem::path project_;
  std::filesystem::path ledger_folder_;
  std::filesystem::path journal_file_;
  std::vector<std::string> extra_;
  std::chrono::nanoseconds lock_wait_{0};
  Counted counted_;
  Seen seen_;
  bool stale_ = false;
};

}  // namespace qv::forward
