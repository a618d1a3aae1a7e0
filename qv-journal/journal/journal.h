// Journal: the store of one project's hash-chained journal. Reads go
// through a fresh scan under the shared lock; appends and commits hold the
// exclusive lock from the scan through the synced write, with the per-user
// anchor moved forward around the write.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv-sys/fd.h"
#include "qv-sys/file_stamp.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/store/journal_error.h"
#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/journal/journal_views.h"
#include "qv-journal/journal/kept_scan.h"
#include "qv-journal/journal/lab_validation.h"
#include "qv-journal/journal/returns.h"
#include "qv-journal/journal/side_file.h"
#include "qv-json/pyjson.h"

namespace qv {

struct NewRun {
  std::optional<double> ts;  // the wall clock when absent
  pyjson::Object params;
  std::optional<std::string> data_fingerprint;
  std::string code;  // the strategy file's bytes
  std::string file;
  std::string structure_hash;
  double periods_per_year = 0;
  Returns returns;
};

struct Appended {
  JournalEntry entry;
  std::string trial_key;
  std::optional<std::string> duplicate_of;
  std::uint64_t seq = 0;
  std::uint64_t run_no = 0;
  std::uint64_t trial_no = 0;
  bool new_trial = false;
  std::uint64_t trials = 0;
};

// One trial of the journal's runs on a dataset: its key, and the code hash
// of the first run that made it.
struct DataTrial {
  std::string trial_key;
  std::string code_hash;
  friend bool operator==(const DataTrial&, const DataTrial&) = default;
};

// What a run line adds to the journal's anchor: the trials its run was
// shown and its data.
struct AnchoredRun {
  std::uint64_t shown = 0;
  std::optional<std::string> data;
};

// What append_all wrote: the runs appended, in order, and the error of the
// first run that was not (none after it was tried).
struct AppendedAll {
  std::vector<Appended> appended;
  std::optional<JournalError> error;
};

// A failed commit, and whether its line may have stayed in the file.
struct CommitError {
  JournalError error;
  bool may_remain = false;
};

// What a lab validation keeps beside its verdict line.
struct SideRequest {
  std::optional<double> dsr;
  std::optional<std::filesystem::path> folder;  // none: nothing is kept
  std::optional<lab::Luck> luck;
};

// A run's shown verdict and, when it may be shown, its side record.
struct VerdictSide {
  chain::RunVerdict verdict;
  std::optional<extra::Side> side;
};

inline constexpr std::size_t kMaxByChars = 200;
inline constexpr int kMaxParamDepth = 100;

class Journal {
 public:
  // The journal of the project at root; without an anchors folder the
  // journal is kept unanchored.
  explicit Journal(std::filesystem::path root, std::optional<std::filesystem::path> anchors = std::nullopt);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "journal.jsonl"; }
  std::filesystem::path returns_folder() const { return folder_ / "returns"; }
  std::filesystem::path id_file() const { return folder_ / "id"; }
  const std::optional<std::filesystem::path>& anchors() const { return anchors_; }

  std::chrono::nanoseconds lock_timeout = std::chrono::seconds(30);
  std::uint64_t trial_floor = 0;
  std::uint64_t account_trials = 0;
  // The damage of the ledgers the trial floor read, shown in every integrity report.
  chain::LedgerDamage ledger_damage;
  // The trial keys the floor counted, sorted: whether a run's trial is new
  // to the ledgers decides what the run is shown. None: no floor was read.
  std::shared_ptr<const std::vector<std::string>> floor_keys;
  // This project's trials that never reached a ledger.
  std::uint64_t ledger_gaps = 0;

  // Folders made (make) and checked: no link anywhere on the journal's paths.
  std::expected<void, JournalError> check_paths(bool make) const;
  // The held lock, or none for a shared lock on a journal not made yet.
  std::expected<std::optional<sys::Fd>, JournalError> lock(bool exclusive) const;

  std::expected<chain::Scan, JournalError> scan(bool strict_utf8,
                                                chain::ScanDepth depth = chain::ScanDepth::views) const;
  std::expected<chain::Scan, JournalError> read_scan(bool strict_utf8) const;
  std::expected<chain::Integrity, JournalError> verify() const;

  std::expected<Appended, JournalError> append(const NewRun& run, const std::optional<std::string>& by) const;
  // The runs appended in order as one write: their lines built and checked
  // as one append after another would build them, one pending anchor naming
  // them all, one synced write, one settled anchor. Each Appended is what
  // append would have answered for its run in turn. With floor_follows,
  // each run's trial joins the trial floor (and its keys) before the next
  // run's line, as recording it in a ledger the floor counts would have made
  // it; without, the floor stands. A run refused before the lock ends the
  // list there; a failed write appends none.
  AppendedAll append_all(std::span<const NewRun> runs, const std::optional<std::string>& by,
                         bool floor_follows = false) const;
  // Appends one built line under the exclusive lock the caller holds.
  std::expected<void, CommitError> commit(const chain::Scan& scan, std::uint64_t seq, const std::string& line,
                                          std::uint64_t trials, std::uint64_t runs, const AnchoredRun& run = {}) const;

  // This journal's side file in folder; only the root is resolved.
  std::filesystem::path extra_path(const std::filesystem::path& folder) const;
  // Appends the side line of a committed verdict line; the caller holds the
  // exclusive lock. write_side reports a failure on standard error only.
  std::expected<void, JournalError> append_side(const SideRequest& request, const std::string& run_id,
                                                std::uint64_t seq, const std::string& line_hash,
                                                std::uint64_t trials) const;
  void write_side(const SideRequest& request, const std::string& run_id, std::uint64_t seq,
                  const std::string& line_hash, std::uint64_t trials) const;
  std::expected<VerdictSide, JournalError> get_verdict_side(const std::string& run_id,
                                                            const std::optional<std::filesystem::path>& folder) const;

  // Views: each reads the journal under the shared lock, through its kept
  // scan (kept_scan.h), and checks every returns file (returns_seen.h).
  std::expected<JournalPage, JournalError> list(std::uint64_t offset, std::uint64_t limit) const;
  // Runs of the strategy file with this key; all runs without one.
  std::expected<JournalPage, JournalError> list_by_key(const std::optional<std::string>& key, std::uint64_t offset,
                                                       std::uint64_t limit) const;
  std::expected<chain::Summary, JournalError> summary() const;
  std::expected<JournalEntry, JournalError> get(const std::string& run_id) const;
  std::expected<std::vector<JournalEntry>, JournalError> entries() const;
  // The run's returns file, read without the journal or its lock.
  std::expected<Returns, JournalError> returns(const std::string& run_id) const;
  // The runs' data fingerprints and those the anchor names, each once, in
  // byte order.
  std::expected<std::vector<std::string>, JournalError> data_fingerprints() const;
  // The trials of the runs recorded here (none imported) on the data with
  // this fingerprint that `counted` (sorted keys) does not hold, each once,
  // in the order of their first run.
  std::expected<std::vector<DataTrial>, JournalError> trials_beyond(std::string_view fingerprint,
                                                                    const std::vector<std::string>& counted) const;
  std::expected<strategies::Strategies, JournalError> strategies(
      const std::optional<std::filesystem::path>& side_folder) const;

  // The runs' returns files checked against their recorded hashes.
  void check_returns(chain::Scan& scan) const;
  // The same check, handing back the returns it read whole and found
  // matching of the runs marked in keep (by their place in scan.runs); a
  // file it knew already from an earlier check is not read, and not handed back.
  std::vector<std::optional<Returns>> check_returns(chain::Scan& scan, const std::vector<char>& keep) const;
  std::vector<chain::Problem> returns_problems(std::span<const chain::ScannedRun* const> runs) const;
  std::expected<bool, JournalError> run_checkable(const std::string& run_id) const;

  // The lab validation of a run. gather collects what the grade
  // compares the run with; lab_grade only reads; lab_validate_side writes a
  // graded verdict line and, with a side-file folder, its side line.
  // Only runs on the run's own data (its fingerprint, or one of same_data)
  // join the trial matrix; the strategy's other parameter sets are skipped.
  std::expected<lab::Gathered, JournalError> gather(const std::string& run_id,
                                                    const std::vector<std::string>& same_data) const;
  std::expected<grade::Grade, JournalError> lab_grade(const std::string& run_id, const lab::LabExtras& extras) const;
  std::expected<lab::LabValidation, JournalError> lab_validate_side(
      const std::string& run_id, const lab::LabExtras& extras,
      const std::optional<std::filesystem::path>& side_folder) const;

  // Appends a tripwire record of one of the journal's runs (tripwire_record.h)
  // under the exclusive lock.
  std::expected<void, JournalError> record_tripwire(const chain::Tripwire& tripwire) const;
  // Appends a look-ahead record of one of the journal's runs
  // (look_ahead_record.h) under the exclusive lock, unless the journal holds
  // one of that run and check already.
  std::expected<void, JournalError> record_look_ahead(const chain::LookAheadFail& failure) const;

  // Anchor files and their indexes in the anchors folder.
  std::pair<std::optional<chain::Anchor>, std::optional<chain::Problem>> read_anchor(const std::string& id) const;
  std::expected<void, JournalError> write_anchor(const chain::Anchor& anchor,
                                                 sys::FolderSync folder_sync = sys::FolderSync::now) const;
  std::optional<std::string> read_index(std::string_view index, std::string_view key) const;
  std::expected<void, JournalError> write_index(std::string_view index, std::string_view key, const std::string& id,
                                                bool replace) const;
  // The other project that still holds the journal this anchor belongs to.
  std::optional<std::filesystem::path> live_elsewhere(const chain::Anchor& anchor, const std::string& id,
                                                      const std::string& real_path, const std::string& hex_path) const;

 private:
  // The kept scan, up to date and settled as read_scan(false) gives it, and
  // with a side-file folder the side file, both read under the shared lock.
  struct Held {
    chain::KeptScan kept;
    extra::SideFile side;
  };
  std::expected<Held, JournalError> held_scan(const std::optional<std::filesystem::path>& side_folder) const;
  // The scan a writer builds on under its exclusive lock.
  struct LockedScan {
    std::optional<chain::KeptScan> kept;
    chain::Scan fresh;
    const chain::Scan& get() const { return kept ? kept->scan() : fresh; }
  };
  std::expected<LockedScan, JournalError> locked_scan() const;
  // The journal's folders made, its exclusive lock taken and a full scan of
  // it read under the lock, for a writer that needs its runs.
  struct HeldScan {
    std::optional<sys::Fd> held;
    chain::Scan scan;
  };
  std::expected<HeldScan, JournalError> held_full_scan() const;
  // check_returns' problems, for every run of the scan.
  std::vector<chain::Problem> all_returns_problems(const chain::Scan& scan) const;
  // The shared lock of a reader; none while the journal folder is not there.
  std::expected<std::optional<sys::Fd>, JournalError> read_lock() const;
  // The side file in folder as read; missing without a folder.
  extra::SideFile side_in(const std::optional<std::filesystem::path>& folder) const;
  // Copies the journal's counts into a scan of its text and runs the anchor
  // step on it.
  std::expected<void, JournalError> settle(chain::Scan& scan) const;
  // Settles the scan's identity and anchor, and adds the anchor's problems.
  std::expected<void, JournalError> anchor_step(chain::Scan& scan) const;
  std::filesystem::path anchor_file(const std::string& id) const;

  // A run checked and its returns file written, ready for its line.
  struct ReadyRun {
    std::string run_id;
    JournalEntry entry;
    chain::Digest trial_id{};
    std::string trial;
    pyjson::Object record, trailing;
    std::filesystem::path returns_path;
  };
  std::expected<ReadyRun, JournalError> ready_run(const NewRun& run, double ts, const std::optional<std::string>& by) const;
  struct NewLine {
    std::uint64_t seq = 0;
    std::string text;
    AnchoredRun run;
  };
  // What a commit wrote and the file's stamps around the write: after is
  // none unless the stamp taken just after the write still stood once the
  // bytes were synced.
  struct Written {
    sys::FileStamp before;
    std::optional<sys::FileStamp> after;
    std::string text;
  };
  std::expected<Written, CommitError> commit_lines(const chain::Scan& scan, std::span<const NewLine> lines,
                                                   std::uint64_t trials, std::uint64_t runs) const;

  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> anchors_;
};

namespace journal {
// Seconds since the epoch by the wall clock, as lines record their time.
double wall_clock_seconds();
}  // namespace journal

namespace chain {
// The anchor as written: compact JSON in member order.
std::string anchor_text(const Anchor& anchor);
// An anchor read from its file's text; the reader's error otherwise.
std::expected<Anchor, std::string> parse_anchor(std::string_view text);
}  // namespace chain

}  // namespace qv
