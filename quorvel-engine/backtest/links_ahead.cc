/*
 * Stacks a dataset's frames into one table on demand, under a lock, and runs two pool jobs that
 * borrow it. Each job hands its result over through `end`, which counts pending_ down; the last
 * one frees the table and then marks the work idle. So wait() can return while the table is still
 * there, and wait_idle() only after let_go() has run.
 */
#include "quorvel-engine/backtest/links_ahead.h"

#include <utility>

#include "qv-sys/free_memory.h"

namespace qv::backtest {

value::Rows StackedRows::Table::rows() const {
  return value::Rows{all.times, columns, std::span<const std::uint32_t>(all.frames)};
}

const StackedRows::Table& StackedRows::made() {
  if (!table_) {
    std::vector<const frame::Frame*> frames;
    for (const auto& [name, f] : data_->frames) frames.push_back(&f);
    auto table = std::make_unique<Table>();
    table->all = ledger_record::all_frames(frames);
    // The columns are views into table->all, so they are made once `all` is in its final place on
    // the heap. Moving the unique_ptr afterwards leaves the Table where it is.
    for (const auto& [name, values] : table->all.columns) table->columns.push_back(data_identity::Column{name, values});
    table_ = std::move(table);
  }
  return *table_;
}

const StackedRows::Table& StackedRows::hold() {
  std::lock_guard hold(lock_);
  // Nothing sets this back, so from here on let_go() returns false.
  held_ = true;
  return made();
}

const StackedRows::Table& StackedRows::borrow() {
  std::lock_guard hold(lock_);
  return made();
}

bool StackedRows::let_go() {
  {
    std::lock_guard hold(lock_);
    if (held_ || !table_) return false;
    table_.reset();
  }
  // Outside the lock, so that a caller wanting the table does not wait for this.
  sys::release_free_memory();
  return true;
}

std::shared_ptr<LinksAhead> LinksAhead::start(sys::BlockingPool& pool, std::shared_ptr<StackedRows> rows,
                                              std::filesystem::path ledger_folder, std::string data_sha256) {
  auto work = std::make_shared<LinksAhead>();
  work->folder_ = std::move(ledger_folder);
  // The job holds the rows and the work, so either outlives the request
  // that started it until the job ends.
  // Two jobs side by side: the comparisons, and the search for the ledger.
  work->pending_ = 2;
  // `keep` stores a job's result under the same lock as the count, so whoever sees pending_ at 0
  // sees both results. The first job to end takes it from 2 to 1 and returns; the second takes it
  // to 0, wakes wait(), frees the rows and wakes wait_idle(). Freeing them sooner would pull the
  // table from under the other job.
  auto end = [work, rows](auto&& keep) {
    bool last = false;
    {
      std::lock_guard hold(work->lock_);
      keep();
      last = --work->pending_ == 0;
      if (last) work->ended_.notify_all();
    }
    if (!last) return;
    rows->let_go();
    std::lock_guard hold(work->lock_);
    work->idle_ = true;
    work->ended_.notify_all();
  };
  const bool spawned = pool.spawn([work, rows, sha = data_sha256, end] {
    std::optional<same_data::Ahead> ahead;
    try {
      if (!work->stop_) ahead = same_data::work_ahead(work->folder_, sha, rows->borrow().rows(), work->stop_);
    } catch (...) {
      ahead.reset();  // out of memory, say: the commit compares everything itself
    }
    // The comparisons' probes, freed on many threads, back before the scoring.
    sys::release_free_memory();
    end([&] { work->ahead_ = std::move(ahead); });
  });
  if (!spawned) return nullptr;
  // If the pool refuses this second job, its share is ended below with no result; otherwise
  // pending_ would stay at 1 and wait() would never return.
  if (!pool.spawn([work, rows, sha = std::move(data_sha256), end] {
        std::optional<LedgerSession::Looked> looked;
        try {
          if (!work->stop_)
            if (const StackedRows::Table& table = rows->borrow();
                auto look =
                    LedgerSession::look(work->folder_, data_identity::DatasetView{sha, table.all.times, table.columns}))
              looked = std::move(*look);
        } catch (...) {
          looked.reset();  // the recording looks for itself
        }
        end([&] { work->looked_ = std::move(looked); });
      }))
    end([] {});
  return work;
}

const same_data::Ahead* LinksAhead::wait(const std::filesystem::path& ledger_folder) {
  std::unique_lock hold(lock_);
  ended_.wait(hold, [&] { return pending_ == 0; });
  // Points into this object, so it is good only while the work lives. Null also when the
  // comparisons were stopped or threw.
  return ahead_ && ledger_folder == folder_ ? &*ahead_ : nullptr;
}

void LinksAhead::wait_idle() {
  std::unique_lock hold(lock_);
  ended_.wait(hold, [&] { return idle_; });
}

std::optional<LedgerSession::Looked> LinksAhead::take_look(const std::filesystem::path& ledger_folder) {
  std::lock_guard hold(lock_);
  // Does not wait: a call made while a job still runs gets nothing, and the result stays for a
  // later call.
  if (pending_ != 0 || ledger_folder != folder_) return std::nullopt;
  return std::exchange(looked_, std::nullopt);
}

}  // namespace qv::backtest
