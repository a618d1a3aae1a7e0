// One pass over a journal's text: every run with its trial number, every
// verdict line, the chain records and the problems found on the way, and
// the integrity report users see.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qv-journal/store/byte_digests.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/digest_map.h"
#include "qv-journal/store/index_table.h"
#include "qv-journal/journal/journal_entry.h"
#include "qv-journal/store/journal_error.h"
#include "qv-journal/journal/side_file.h"
#include "qv-journal/journal/stored_verdict.h"
#include "qv-journal/journal/look_ahead_record.h"
#include "qv-journal/journal/tripwire_record.h"
#include "qv-json/pyjson.h"
#include "qv-json/value.h"

namespace qv::chain {

inline constexpr std::size_t kJournalCap = 536870912;
inline constexpr std::uint64_t kMaxSeq = UINT64_MAX;

enum class ProblemKind {
  ChainBreak,
  SeqGap,
  BadRecord,
  ForeignLine,
  BehindAnchor,
  HeadMismatch,
  Unanchored,
  IdChanged,
  EditedBefore,
  ReturnsChanged,
};

std::string_view wire_name(ProblemKind kind);

struct Problem {
  ProblemKind kind;
  std::optional<std::uint64_t> line;  // 1-based
  std::string detail;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Pending {
  std::uint64_t seq = 0;
  std::string head;
  // A write of several records: the hash of each, in order, the last being
  // head; empty for one record.
  std::vector<std::string> lines;
  friend bool operator==(const Pending&, const Pending&) = default;
};

// The engine's own memory of one journal, kept outside the project.
struct Anchor {
  std::uint32_t v = 2;
  std::string id;
  std::string path;  // hex of the owning project's real path
  std::string genesis;
  std::uint64_t seq = 0;
  std::string head;
  std::optional<Pending> pending;
  std::uint64_t runs = 0;
  std::uint64_t trials = 0;
  std::uint64_t missing_trials = 0;
  std::optional<std::string> edited;
  std::optional<std::uint64_t> imported;
  std::optional<std::uint64_t> edited_seq;
  // The most trials a run of the journal was shown, and the data of its
  // runs (at most kAnchorData, the first in byte order), so that a journal
  // that lost lines still reaches the ledgers of its data. Anchors written
  // before they were kept have neither.
  std::optional<std::uint64_t> trials_shown;
  std::vector<std::string> data;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

inline constexpr std::size_t kAnchorData = 256;

// Which journal this is, as the anchor step settled it.
struct Ident {
  std::string path;
  std::optional<std::string> id;  // none: the next commit makes one
  bool rewrite_id = false;
  bool copy = false;
};

struct ScannedRun {
  std::optional<std::uint64_t> seq;  // none for a run without chain fields
  JournalEntry entry;
  std::optional<std::string> by;
  std::optional<std::string> duplicate_of;
  std::optional<std::string> ret;
  std::uint64_t run_no = 0;
  std::uint64_t trial_no = 0;
};

struct Record {
  std::uint64_t seq = 0;
  std::string hash;
};

struct LatestVerdict {
  std::string run_id;
  bool weighty = false;
};

struct TrialSlot {
  std::uint64_t trial_no = 0;
  std::string first_run;
};

// One run's listing row.
struct RunView {
  std::uint64_t run_no = 0;
  std::uint64_t trial_no = 0;
  std::optional<std::string> duplicate_of;
  std::optional<std::string> by;
  std::optional<std::uint64_t> seq;
  JournalEntry entry;
  std::string verdict;  // the shown verdict's text
  bool imported = false;
};

inline constexpr std::string_view kImportedNote =
    "Imported, not checked on this machine: run it again in Quorvel to validate it here.";

struct Integrity {
  bool ok = true;
  std::uint64_t records = 0;
  std::uint64_t torn_lines = 0;
  std::vector<Problem> problems;
  std::optional<std::string> message;

  // ok, records, torn_lines, problems, message.
  json::Value to_json() const;
};

// "{what} edited outside Quorvel", then ": 1 {one} missing" or ": {n} {many}
// missing" when the anchor counts more than the file shows.
std::string edited_message(std::string_view what, std::uint64_t missing, std::string_view one, std::string_view many);

// What the user's trial ledgers on this project's data show of damage: their
// problems and the trials their anchors count that the ledgers lost (the
// floor less these is what the ledgers still hold). The views report it
// beside the journal's own problems.
struct LedgerDamage {
  std::vector<Problem> problems;
  std::uint64_t missing = 0;
};

// How much of the journal a scan keeps: views need every run; an append
// needs the chain, the trial keys and the number of runs.
enum class ScanDepth { views, chain };

// The hash a scan's run index keeps a run id under.
std::uint64_t run_id_hash(std::string_view run_id);

// A verdict that a later, lighter verdict does not displace.
bool weighty(const StoredVerdict& v);

struct Scan {
  ScanDepth depth = ScanDepth::views;
  std::optional<Anchor> anchor;
  std::vector<ScannedRun> runs;  // empty at chain depth
  std::uint64_t run_count = 0;
  std::vector<Record> records;
  std::vector<Problem> problems;
  Ident ident;
  std::vector<std::pair<std::size_t, StoredVerdict>> verdicts;
  std::optional<LatestVerdict> latest_verdict;
  std::unordered_map<std::string, VerdictLog> verdict_logs;
  std::vector<Tripwire> tripwires;  // in line order
  std::vector<LookAheadFail> look_aheads;  // in line order
  DigestMap<TrialSlot> trial_keys;
  IndexTable run_index;  // each run id's first index in runs, by run_id_hash
  sys::Sha256 prechain;
  std::uint64_t torn_lines = 0;
  std::uint64_t trial_floor = 0;
  std::uint64_t account_trials = 0;
  LedgerDamage ledger_damage;
  // This project's trials that never reached a ledger (its ledger gaps).
  std::uint64_t ledger_gaps = 0;
  bool ends_with_newline = true;
  bool has_anchor_dir = false;
  // The data fingerprints of the runs, at both depths.
  std::set<std::string> data;
  // Each rise of the most trials a run line says its run was shown, in
  // file order: how many beyond the journal's own trials up to that line,
  // and the most of that up to it; and whether their seqs rise too.
  struct ShownRise {
    std::uint64_t seq = 0;
    std::uint64_t trials = 0;
    std::uint64_t beyond = 0;
    std::uint64_t beyond_so_far = 0;
  };
  std::vector<ShownRise> shown_rises;
  bool rises_in_seq_order = true;

  void add_run(JournalEntry entry, bool chained, std::optional<std::uint64_t> seq, std::optional<std::string> by,
               std::optional<std::string> ret);
  // The same with the run's trial key, the copy of its id the trial keys
  // keep and its run_id_hash made, and the trials the line says its run
  // was shown.
  void add_keyed_run(const Digest& key, std::string slot_id, std::uint64_t id_hash, JournalEntry&& entry, bool chained,
                     std::optional<std::uint64_t> seq, std::optional<std::string>&& by,
                     std::optional<std::string>&& ret, std::optional<std::uint64_t> shown = std::nullopt);

  // The next chained line: leading members, seq, trailing members, prev;
  // after `last` instead of the last record when it is given.
  std::expected<std::pair<std::uint64_t, std::string>, JournalError> build_line(
      const pyjson::Object& leading, const pyjson::Object& trailing, const Record* last = nullptr) const;

  // The first run with this id, or nullptr.
  const ScannedRun* find_run(std::string_view run_id) const;
  // Whether the journal counts the run as imported: there is an anchors
  // folder and no anchor, or the run is at or before the anchor's import.
  bool imported(const ScannedRun& run) const;

  // The genesis of a first chained line written now.
  std::string genesis() const { return digest_str(prechain); }
  // Distinct trial keys, raised by what the anchor still remembers.
  std::uint64_t counted_trials() const;

  // The most trials the journal's runs and its anchor record a run was
  // shown; and the most beyond the journal's own trials that a run the
  // journal counts as imported was shown (a journal from elsewhere was never
  // counted in this account's ledgers, so its lines alone show those).
  struct Shown {
    std::uint64_t all = 0;
    std::uint64_t imported_beyond = 0;
  };
  Shown shown() const;
  // The trials counted on the project's data: the journal's count, the
  // ledgers' floor, and never fewer than a run of it was shown.
  std::uint64_t trials_counted() const;
  // The trials the files still show: the journal's own with what its
  // imported runs were shown beyond them, or the ledgers' with the ledger
  // gaps. The counted ones beyond are missing.
  std::uint64_t trials_present() const;
  std::uint64_t trials_missing() const;
  // What a run appended now is shown, by the same count: with its trial,
  // the journal counts journal_after; new_to_journal and new_to_floor say
  // whether its trial key is new to the journal and to the ledgers' floor.
  std::uint64_t shown_after(std::uint64_t journal_after, bool new_to_journal, bool new_to_floor) const;
  // The same count over a floor and a most shown of the caller's.
  static std::uint64_t shown_by(std::uint64_t journal_after, std::uint64_t floor, std::uint64_t shown_all,
                                bool new_to_journal, bool new_to_floor);
  // The journal's problems, then the ledgers' damage, with the trials
  // missing; a count below what the runs were shown is the ledgers' damage.
  Integrity integrity() const;

  // Queries of the views and writers.
  RunView view(const ScannedRun& run) const;
  RunVerdict verdict_of(const std::string& run_id) const;
  RunVerdict flag_imported(RunVerdict verdict) const;
  // Per run id, the index in verdicts of the line a view shows.
  std::unordered_map<std::string, std::size_t> shown_lines() const;
  std::unordered_set<std::string> verdict_hashes() const;
  // The side record of the run's shown verdict as the side file holds it,
  // or why there is none; none when the run has no verdict.
  std::optional<extra::Side> side_of(const extra::SideFile& side,
                                     const std::unordered_map<std::string, std::size_t>& shown,
                                     const std::unordered_set<std::string>& hashes, const std::string& run_id) const;
};

// Reads and checks the chain of journal text (the anchor step is the
// journal's). path names the file in messages.
std::expected<Scan, JournalError> scan_text(std::string_view bytes, bool strict_utf8,
                                            const std::filesystem::path& path, ScanDepth depth = ScanDepth::views);

// Text is read in pieces of about this many bytes of whole lines, the first
// an eighth of that, so that the chain is followed sooner. Each piece ends
// with every reading thread done, so larger pieces keep them busier.
inline constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
// The pieces of a chain scan, which keeps little of each line: an append's
// memory is mostly what the two pieces in flight and their lines hold.
inline constexpr std::size_t kChainPieceBytes = std::size_t{1} << 20;

// The same scan of text that arrives in pieces, so that a reader never holds
// the whole file: each piece ends just after a line feed, but the last may
// end anywhere. A piece that is not valid UTF-8 is refused (false), and the
// caller scans the whole text instead, which words the problem first.
class PieceScan {
 public:
  enum class Step { piece, end, refuse };
  // Puts the next piece in bytes (its storage, if it needs one, in buffer,
  // which stays untouched until the piece after the next is asked for).
  using Source = std::function<std::expected<Step, JournalError>(std::string& buffer, std::string_view& bytes)>;

  explicit PieceScan(ScanDepth depth);
  // Goes on after the lines of a scan that ended just after a line feed;
  // lines is how many it followed.
  PieceScan(Scan&& so_far, std::uint64_t lines);
  ~PieceScan();
  std::expected<bool, JournalError> add(std::string_view piece);
  // Every piece of next, the next read while the last is followed; false
  // when a piece is refused or the source refuses. total_bytes, the size
  // the pieces are expected to add up to, sizes the scan's tables.
  std::expected<bool, JournalError> add_all(const Source& next, std::size_t total_bytes);
  Scan finish(bool ends_with_newline) &&;
  // The lines followed so far.
  std::uint64_t lines() const { return number_; }

 private:
  friend std::expected<Scan, JournalError> scan_text(std::string_view, bool, const std::filesystem::path&, ScanDepth);
  struct Task;
  struct Batch;
  void prepare(Batch& batch, std::size_t threads);
  void reserve(const Batch& first, std::size_t total_bytes);
  std::expected<bool, JournalError> follow(Batch& batch);

  Scan scan_;
  std::uint64_t number_ = 0;  // lines followed so far
  Digest last_digest_{};      // the hash of the last of scan_.records
  struct Buffers;             // the pieces being read
  std::unique_ptr<Buffers> buffers_;
  std::jthread prefaulting_;  // maps in the memory reserve made for the scan
};

// What add_file read: whether every piece was taken (none is refused: not
// valid UTF-8, or the file passes the cap), how many bytes it read and
// whether they end with a line feed (or are none).
struct FileRead {
  bool whole = false;
  std::size_t bytes = 0;
  bool ends_with_newline = true;
};

// Adds the file open at fd, from byte `from` to its end, to pieces, a piece
// of about piece_bytes at a time; each piece's bytes also go to seen when
// one is given. A file longer than cap is refused before it is read.
std::expected<FileRead, JournalError> add_file(int fd, std::uint64_t from, std::size_t cap, std::size_t piece_bytes,
                                               PieceScan& pieces, ByteDigests* seen);

// The scan of the journal file at path, read a piece of about piece_bytes
// at a time; nothing when it must be read whole: it is not valid UTF-8 or
// larger than cap.
std::expected<std::optional<Scan>, JournalError> scan_file_in_pieces(const std::filesystem::path& path,
                                                                     std::size_t cap, ScanDepth depth,
                                                                     std::size_t piece_bytes = kPieceBytes);

// The scan of the journal file at path (a missing file is an empty one): a
// piece at a time where it can be, else its whole text, capped at
// kJournalCap; with strict_utf8, a file that is not valid UTF-8 is an error.
std::expected<Scan, JournalError> scan_file(const std::filesystem::path& path, bool strict_utf8, ScanDepth depth);

}  // namespace qv::chain
