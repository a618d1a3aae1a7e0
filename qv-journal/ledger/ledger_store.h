// LedgerStore: the user's trial ledgers, one hash-chained JSON-lines file per
// dataset in the per-user `ledger` folder, with their ".ref" and ".win"
// companions. One advisory lock on the folder itself covers every file in
// it: writers hold it exclusively, readers shared, taken by polling until one
// deadline. Callers run it inside a blocking job; it keeps no state between
// calls, each call reads the files afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_anchor.h"
#include "qv-journal/ledger/data_identity.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/ledger/value_groups.h"
#include "qv-journal/store/journal_error.h"
#include "qv-sys/fd.h"

namespace qv {

namespace window {
struct Memo;
}  // namespace window

namespace same_data {
struct Ahead;
}  // namespace same_data

namespace ledger {

inline constexpr std::size_t kLedgerCap = 67'108'864;
inline constexpr std::size_t kRefCap = 8'388'608;

struct KeyInfo {
  std::uint64_t number = 0;
  std::uint64_t seq = 0;
};

struct ScannedLine {
  LedgerLine line;
  std::string hash;
};

struct Scan {
  std::optional<std::size_t> torn_tail;
  std::vector<ScannedLine> lines;
  std::map<std::string, KeyInfo> trial_keys;
  bool ends_with_newline = true;
};

// The dataset's ledger, and whether its identity recognised the data (not
// only its window).
struct Found {
  std::string id;
  bool by_identity = false;
};

// Every readable line as it stands (ids, seqs and links are not compared);
// an unterminated unreadable last line is the torn tail.
Scan scan(std::string_view bytes);

// A ledger's scan and its size in bytes, as read under one lock, and the
// anchor this writer raised after its last line, when it did.
struct ScannedFile {
  Scan scan;
  std::size_t size = 0;
  std::optional<shots::Anchor> raised;
};

// `<base>/ledger` of the real user; none without a per-user folder.
std::optional<std::filesystem::path> user_ledger_folder();

// A trial to record and the sandbox it ran in.
struct Trial {
  TrialInput input;
  BoxFacts box;
};

}  // namespace ledger

struct RecordOptions {
  std::optional<std::string> idea_id;
  std::optional<shape::Market> market;
};

struct LedgerSpans {
  std::string ledger;
  std::vector<std::optional<ledger::Span>> spans;
  std::optional<std::vector<double>> reference;
};

class LedgerStore {
 public:
  explicit LedgerStore(std::filesystem::path folder,
                       std::chrono::nanoseconds wait = std::chrono::seconds(10))
      : folder_(std::move(folder)), wait_(wait) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The folder's descriptor holding the lock. Exclusive makes the folder;
  // shared gives none when there is no folder to read.
  std::expected<std::optional<sys::Fd>, JournalError> lock(bool exclusive) const;

  // Counts one trial in its dataset's ledger; a key already there is not
  // counted again (fresh false, nothing written).
  std::expected<ledger::Recorded, JournalError> record_tagged(const data_identity::DatasetView& view,
                                                              const ledger::TrialInput& trial,
                                                              const ledger::BoxFacts& box,
                                                              const RecordOptions& options) const;
  std::expected<std::optional<LedgerLine>, JournalError> trial_line(const data_identity::DatasetView& view,
                                                                    std::string_view trial_key) const;
  std::expected<std::vector<LedgerSpans>, JournalError> trial_spans() const;

  // Once per dataset: writes its family file (".fam") when there is no valid
  // one, and its links file (".links"): the other datasets of the folder
  // that hold the same data. A dataset with a links file is never linked
  // again. Takes no lock: both files are only ever replaced whole. Verdicts
  // worked out ahead (same_data::work_ahead) on family files still the same
  // are taken as they are.
  std::expected<void, JournalError> link_same_data(std::string_view sha256, const value::Rows& rows,
                                                   const same_data::Ahead* ahead = nullptr) const;

  static std::expected<void, JournalError> make_dir(const std::filesystem::path& folder);
  static std::filesystem::path jsonl(const std::filesystem::path& folder, std::string_view id);
  static std::expected<std::optional<std::string>, JournalError> read_ledger(const std::filesystem::path& folder,
                                                                            std::string_view id);
  static std::expected<std::vector<std::string>, JournalError> ids(const std::filesystem::path& folder);
  static std::optional<data_identity::DataIdentity> read_open(const std::filesystem::path& folder,
                                                              std::string_view id);
  static std::optional<std::vector<double>> load_ref(const std::filesystem::path& folder, std::string_view id,
                                                     const data_identity::DataIdentity& identity);

  // The id of the dataset's ledger: the match over the most rows, the
  // smaller id on a tie. The caller holds the lock.
  static std::expected<std::optional<std::string>, JournalError> find(const std::filesystem::path& folder,
                                                                     const data_identity::DatasetView& view);
  static std::expected<std::optional<ledger::Found>, JournalError> find_ledger(const std::filesystem::path& folder,
                                                                              const data_identity::DatasetView& view);
  static std::expected<ledger::Recorded, JournalError> create(const std::filesystem::path& folder,
                                                              const data_identity::DatasetView& view,
                                                              std::string_view dataset_sha256,
                                                              const ledger::TrialInput& trial,
                                                              const ledger::BoxFacts& box,
                                                              const RecordOptions& options);
  static std::expected<ledger::Recorded, JournalError> append(const std::filesystem::path& folder,
                                                              std::string_view id, std::string_view dataset_sha256,
                                                              std::optional<ledger::Span> span,
                                                              const ledger::TrialInput& trial,
                                                              const ledger::BoxFacts& box,
                                                              const std::optional<std::string>& idea_id);
  // The found ledger read whole and scanned; the caller holds the lock.
  static std::expected<ledger::ScannedFile, JournalError> scan_locked(const std::filesystem::path& folder,
                                                                     std::string_view id);
  // append on the ledger as scan_locked gave it under the same lock.
  static std::expected<ledger::Recorded, JournalError> append_scanned(
      const std::filesystem::path& folder, std::string_view id, const ledger::ScannedFile& file,
      std::string_view dataset_sha256, std::optional<ledger::Span> span, const ledger::TrialInput& trial,
      const ledger::BoxFacts& box, const std::optional<std::string>& idea_id);
  // Several trials appended in order as one write, one sync and one anchor,
  // each line and answer as one append after another would make them; the
  // file is moved on to what it holds after the write. A trial whose line
  // cannot be made gets its error and the others go on; a failed write
  // fails every trial that had a new line.
  static std::vector<std::expected<ledger::Recorded, JournalError>> append_all_scanned(
      const std::filesystem::path& folder, std::string_view id, ledger::ScannedFile& file,
      std::string_view dataset_sha256, std::optional<ledger::Span> span, std::span<const ledger::Trial> trials,
      const std::optional<std::string>& idea_id);
  // Extends the ledger's window with the view's reference log returns; a
  // memo carries what earlier calls on the same view worked out.
  static std::expected<void, JournalError> follow(const std::filesystem::path& folder, std::string_view id,
                                                  const data_identity::DatasetView& view,
                                                  window::Memo* memo = nullptr);

 private:
  std::filesystem::path folder_;
  std::chrono::nanoseconds wait_;
};

namespace ledger {
// The argument checks of a recording, before any lock or file.
std::optional<std::string> validate_trial(const TrialInput& trial, const BoxFacts& box,
                                          const std::optional<std::string>& idea_id);
}  // namespace ledger

}  // namespace qv
