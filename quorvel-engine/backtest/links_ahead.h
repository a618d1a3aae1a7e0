// The same-data comparisons of a request's data with the user's other
// datasets (same_data::work_ahead), and the search for its ledger among
// them (LedgerSession::look), started on the blocking pool as soon as the
// data is loaded, so that they run beside the strategy and the trial's
// ledger step waits only for what is left. The run data stacked the
// ledger's way is made by whichever needs it first; the work lets it go
// when it ends unless a recording holds it by then, so a large run's
// scoring runs without it and its recording stacks the frames again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-journal/ledger/ledger_session.h"
#include "qv-journal/ledger/same_data_ahead.h"
#include "qv-sys/blocking_pool.h"
#include "quorvel-engine/core/all_frames.h"

namespace qv::backtest {

// A dataset's frames stacked into one table, made when first asked for.
class StackedRows {
 public:
  struct Table {
    ledger_record::AllFrames all;
    std::vector<data_identity::Column> columns;  // borrow all.columns
    value::Rows rows() const;
  };

  explicit StackedRows(std::shared_ptr<const Dataset> data) : data_(std::move(data)) {}
  const Dataset& data() const { return *data_; }
  // The table, kept from now on for as long as these rows live.
  const Table& hold();
  // The table, valid until let_go().
  const Table& borrow();
  // Frees the table unless it is held; whether it did.
  bool let_go();

 private:
  const Table& made();  // under lock_

  std::mutex lock_;
  std::shared_ptr<const Dataset> data_;
  std::unique_ptr<Table> table_;
  bool held_ = false;
};

class LinksAhead {
 public:
  // Starts the work on the pool; none when the pool takes no more jobs.
  static std::shared_ptr<LinksAhead> start(sys::BlockingPool& pool, std::shared_ptr<StackedRows> rows,
                                           std::filesystem::path ledger_folder, std::string data_sha256);
  // Waits for the work to end: its verdicts when they were made for this
  // folder, else none.
  const same_data::Ahead* wait(const std::filesystem::path& ledger_folder);
  // Waits for the work to end and to let go of the stacked rows it made.
  void wait_idle();
  // After wait(): the ledger looked for in this folder, once.
  std::optional<LedgerSession::Looked> take_look(const std::filesystem::path& ledger_folder);
  // The work ends at its next dataset; nobody waits for it.
  void stop() { stop_ = true; }

 private:
  std::filesystem::path folder_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable ended_;
  int pending_ = 0;  // jobs not yet ended
  bool idle_ = false;  // ended, and the rows let go
  std::optional<same_data::Ahead> ahead_;
  std::optional<LedgerSession::Looked> looked_;
};

}  // namespace qv::backtest
