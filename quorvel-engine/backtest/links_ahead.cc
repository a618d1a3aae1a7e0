#include "quorvel-engine/backtest/links_ahead.h"

#include <utility>

#include "qv-sys/free_memory.h"

namespace qv::backtest {

const ledger_record::AllFrames& StackedRows::all() {
  std::call_once(once_, [&] {
    std::vector<const frame::Frame*> frames;
    for (const auto& [name, f] : data_->frames) frames.push_back(&f);
    all_ = ledger_record::all_frames(frames);
    for (const auto& [name, values] : all_.columns) columns_.push_back(data_identity::Column{name, values});
  });
  return all_;
}

const std::vector<data_identity::Column>& StackedRows::columns() {
  all();
  return columns_;
}

value::Rows StackedRows::rows() {
  const ledger_record::AllFrames& stacked = all();
  return value::Rows{stacked.times, columns_, std::span<const std::uint32_t>(stacked.frames)};
}

std::shared_ptr<LinksAhead> LinksAhead::start(sys::BlockingPool& pool, std::shared_ptr<StackedRows> rows,
                                              std::filesystem::path ledger_folder, std::string data_sha256) {
  auto work = std::make_shared<LinksAhead>();
  work->folder_ = std::move(ledger_folder);
  // The job holds the rows and the work, so either outlives the request
  // that started it until the job ends.
  // Two jobs side by side: the comparisons, and the search for the ledger.
  work->pending_ = 2;
  auto end = [work](auto&& keep) {
    std::lock_guard hold(work->lock_);
    keep();
    if (--work->pending_ == 0) work->ended_.notify_all();
  };
  const bool spawned = pool.spawn([work, rows, sha = data_sha256, end] {
    std::optional<same_data::Ahead> ahead;
    try {
      if (!work->stop_) ahead = same_data::work_ahead(work->folder_, sha, rows->rows(), work->stop_);
    } catch (...) {
      ahead.reset();  // out of memory, say: the commit compares everything itself
    }
    // The comparisons' probes, freed on many threads, back before the scoring.
    sys::release_free_memory();
    end([&] { work->ahead_ = std::move(ahead); });
  });
  if (!spawned) return nullptr;
  if (!pool.spawn([work, rows, sha = std::move(data_sha256), end] {
        std::optional<LedgerSession::Looked> looked;
        try {
          if (!work->stop_)
            if (auto look = LedgerSession::look(work->folder_,
                                                data_identity::DatasetView{sha, rows->all().times, rows->columns()}))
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
  return ahead_ && ledger_folder == folder_ ? &*ahead_ : nullptr;
}

std::optional<LedgerSession::Looked> LinksAhead::take_look(const std::filesystem::path& ledger_folder) {
  std::lock_guard hold(lock_);
  if (pending_ != 0 || ledger_folder != folder_) return std::nullopt;
  return std::exchange(looked_, std::nullopt);
}

}  // namespace qv::backtest
