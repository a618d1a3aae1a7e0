// LedgerSession: the trials of one request on one dataset, recorded one
// after another. Each recording is LedgerStore::record_tagged's: the same
// checks, the same exclusive lock, the same lines and files written. What
// changes is what gets worked out again. The full way finds the dataset's
// ledger among all the folder's ledgers by its data identity (for a large
// dataset, rank correlations over a million returns), lines its window up
// with the data and reads the whole ledger back. A session remembers, under
// the lock at the end of each recording, the marks of every ledger file and
// what it found; when the next recording finds the folder exactly as it
// left it, the same files can only give the same answers, so it takes them
// from memory. A ledger that another writer touched in between sends the
// recording down the full way.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/ledger/file_marks.h"
#include "qv-journal/ledger/kept_floor.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/ledger/ledger_window.h"
#include "qv-journal/store/journal_error.h"

namespace qv {

class LedgerSession {
 public:
  // The view must outlive the session.
  LedgerSession(LedgerStore store, data_identity::DatasetView view) : store_(std::move(store)), view_(std::move(view)) {}

  std::expected<ledger::Recorded, JournalError> record(const ledger::TrialInput& trial, const ledger::BoxFacts& box,
                                                       const RecordOptions& options);
  // The trials recorded in order under one lock, as one write with one sync
  // and one anchor (LedgerStore::append_all_scanned); each answer is what
  // record would have given it in turn. With a kept floor that the write
  // could not move exactly (kept_floor.h), each trial is written alone and
  // the floor counted again after it, as recordings one after another
  // would count it.
  std::vector<std::expected<ledger::Recorded, JournalError>> record_all(std::span<const ledger::Trial> trials,
                                                                        const RecordOptions& options);

  // LedgerStore::link_same_data's answer, which depends only on the dataset's
  // family and links files once both exist: while both are as the last call
  // left them, nothing is read again.
  std::expected<void, JournalError> link_same_data(std::string_view sha256, const value::Rows& rows,
                                                   const same_data::Ahead* ahead = nullptr);
  // Whether link_same_data for this dataset would read and write nothing,
  // its family and links files being as the last call left them.
  bool links_current(std::string_view sha256) const;

  // The ledger the next recording writes to without looking for it: the
  // one the last recording found by its identity, while the folder is as it
  // left it; none when the next recording would look again.
  std::optional<std::string> next_ledger() const;

  // The request's trial floor, kept current by the recordings (kept_floor.h):
  // a recording that finds it stale counts it again first.
  void keep_floor(forward::KeptFloor floor) { floor_ = std::move(floor); }
  std::optional<forward::KeptFloor>& floor() { return floor_; }
  // The floor after each trial of the last record_all, in order: none for a
  // trial after which it could not be known (and every one without a kept
  // floor).
  const std::vector<std::optional<std::uint64_t>>& floors_after() const { return floors_after_; }

  const LedgerStore& store() const { return store_; }
  // Whether the last recording went the full way (for tests).
  bool last_went_full() const { return last_full_; }

  // The dataset's ledger as LedgerStore::find_ledger found it on the
  // folder as marked, looked for before the first recording (beside the
  // strategy's run) without the lock: a recording that finds every ledger
  // file as marked takes it instead of looking again.
  struct Looked {
    std::vector<ledger::FileMark> marks;
    std::optional<ledger::Found> found;
  };
  static std::expected<Looked, JournalError> look(const std::filesystem::path& folder,
                                                  const data_identity::DatasetView& view);
  void take_look(Looked looked) { looked_ = std::move(looked); }

 private:
  // The folder as the last recording left it.
  struct Left {
    std::vector<ledger::FileMark> marks;
    ledger::Found found;
    ledger::ScannedFile ledger;
  };

  using Answer = std::expected<ledger::Recorded, JournalError>;
  // Moves the kept floor over the answers of one write, still under the
  // lock: by their new lines when it follows the ledger written, else
  // counted again; `at` are the answers' places among the trials.
  void move_floor(std::span<const ledger::Trial> trials, std::span<const std::size_t> at,
                  std::span<const Answer> answers);
  // Remembers the folder after the ledger scanned as `file` was written.
  void remember(const ledger::Found& found, ledger::ScannedFile file);

  // The family and links files after the last link_same_data that answered.
  struct Linked {
    std::string key;
    ledger::FileMark family;
    ledger::FileMark links;
  };

  LedgerStore store_;
  data_identity::DatasetView view_;
  std::optional<Linked> linked_;
  std::optional<Looked> looked_;
  window::Memo window_;
  std::optional<Left> left_;
  bool last_full_ = true;
  std::optional<forward::KeptFloor> floor_;
  std::vector<std::optional<std::uint64_t>> floors_after_;
};

}  // namespace qv
