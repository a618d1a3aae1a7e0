// The same-data comparisons of a dataset with the other datasets of its
// ledger folder (LedgerStore::link_same_data), split so that they can be
// worked out ahead of the commit, beside the strategy's run: the verdict on
// each other dataset depends only on the dataset's rows and that dataset's
// family file, so a verdict made on a family file that is still the same
// at the commit holds there, and the commit compares only what is left.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/file_marks.h"
#include "qv-journal/ledger/value_groups.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/journal_error.h"

namespace qv::same_data {

// A dataset's probes, made once from its rows, which must outlive them: the
// family test, then, for the datasets it leaves, the row-order test.
class Tests {
 public:
  static std::expected<Tests, JournalError> create(const value::Rows& rows);
  Tests(Tests&&) noexcept;
  Tests& operator=(Tests&&) noexcept;
  ~Tests();
  // Whether the other dataset's family entries hold the same data; safe to
  // call from several threads at once.
  bool same(std::span<const Entry> entries) const;

 private:
  struct Probes;
  explicit Tests(std::unique_ptr<Probes> probes);
  std::unique_ptr<Probes> probes_;
};

// The verdict on one other dataset, made on its family file as marked.
struct Verdict {
  std::string key;
  ledger::FileMark mark;
  bool linked = false;
};

struct Ahead {
  std::string key;  // the dataset's own
  std::vector<Verdict> verdicts;
  // The dataset's own family file, when it had none: staged in the folder,
  // or, where it could not be, its bytes.
  std::shared_ptr<chain::StagedWrite> staged_family;
  std::optional<std::string> family;
};

// The verdicts on the datasets whose family files are in the folder now,
// as link_same_data would make them, and the dataset's own family file
// when it has none. The probes go when the verdicts are made: they are
// several times the rows' size, and the commit seldom has any dataset left
// to compare. Puts nothing in the folder (a staged file has no name
// there until the commit). Nothing when the dataset was linked
// before, the rows are refused, or `stop` turned true; no verdicts when the
// folder cannot be listed. A family file that cannot be read gets no
// verdict (the commit reads it again).
std::optional<Ahead> work_ahead(const std::filesystem::path& folder, std::string_view sha256, const value::Rows& rows,
                                const std::atomic<bool>& stop);

}  // namespace qv::same_data
