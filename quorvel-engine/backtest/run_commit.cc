#include "quorvel-engine/backtest/run_commit.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "qv-journal/ledger/ledger_store.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/backtest/io_kind.h"
#include "quorvel-engine/confirm/fwd_blobs.h"
#include "quorvel-engine/methods/all_frames.h"
#include "quorvel-engine/methods/journal_error.h"
#include "quorvel-engine/methods/ledger_gaps.h"

namespace qv::backtest {

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& line) {
  std::string text = "quorvel-engine: ledger: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::pair<std::string, std::string_view> miss_words(const JournalError& e) {
  using V = JournalError::Variant;
  switch (e.variant()) {
    case V::Invalid: return {"invalid", "the trial or its data was refused"};
    case V::NotFound: return {"not-found", "a ledger line was not found"};
    case V::Io: return {"io " + std::string(io_kind_name(e.os_error())), "the ledger folder could not be read or written"};
    case V::Parquet: return {"parquet", "a data file could not be read"};
    case V::Validate: return {"validate", "the data identity could not be computed"};
    case V::Busy: return {"busy", "another process held the ledger lock for the whole wait"};
    case V::Unsafe: return {"unsafe", "a ledger file or folder is not safe to write"};
    case V::TooLarge: return {"full", "the ledger file is at its size cap"};
  }
  return {"invalid", "the trial or its data was refused"};
}


std::optional<std::string> backend_word(std::uint8_t b) {
  if (b == 0) return "bwrap";
  if (b == 1) return "landlock";
  return std::nullopt;
}

std::optional<std::string> landlock_word(std::uint8_t b) {
  if (b == 0) return "full";
  if (b == 1) return "partial";
  if (b == 2) return "none";
  return std::nullopt;
}

std::expected<void, JournalError> record(const LedgerInput& in, const std::filesystem::path& ledger_folder) {
  RequestTrials& trials = *in.trials;
  std::lock_guard turn(trials.turn());
  const ledger_record::AllFrames& all = trials.rows();
  LedgerSession& session = trials.session(ledger_folder, in.data_sha256);
  value::Rows rows{all.times, trials.columns(), std::span<const std::uint32_t>(all.frames)};
  if (auto linked = session.link_same_data(in.data_sha256, rows, trials.links_ahead(ledger_folder)); !linked)
    return std::unexpected(linked.error());
  if (auto looked = trials.take_look(ledger_folder)) session.take_look(std::move(*looked));
  trials.links_done();
  if (trials.data().frames.empty()) return std::unexpected(JournalError::invalid("the run's data holds no symbol"));

  ledger::TrialInput trial;
  trial.trial_key = in.trial_key;
  trial.code_id = *in.code_id;
  trial.by = "lab";
  trial.module_sha256 = in.pins;
  trial.sandboxed = in.sandbox.backend != 2;
  ledger::BoxFacts box;
  if (trial.sandboxed) {
    box.sandbox_backend = backend_word(in.sandbox.backend);
    box.landlock = landlock_word(in.sandbox.landlock);
  }
  auto recorded = session.record(trial, box, RecordOptions{in.idea, in.market});
  if (!recorded) return std::unexpected(recorded.error());
  if (recorded->fresh) fwd_blobs::forward_copy(recorded->raw, in.entry, in.params, in.grid);
  return {};
}

}  // namespace

RequestTrials::~RequestTrials() {
  if (ahead_) ahead_->stop();
}

void RequestTrials::start_links(sys::BlockingPool& pool, const std::filesystem::path& ledger_folder,
                                std::string data_sha256) {
  ahead_ = LinksAhead::start(pool, stacked_, ledger_folder, std::move(data_sha256));
}

const same_data::Ahead* RequestTrials::links_ahead(const std::filesystem::path& ledger_folder) {
  return ahead_ ? ahead_->wait(ledger_folder) : nullptr;
}

std::optional<LedgerSession::Looked> RequestTrials::take_look(const std::filesystem::path& ledger_folder) {
  return ahead_ ? ahead_->take_look(ledger_folder) : std::nullopt;
}

void RequestTrials::links_done() { ahead_.reset(); }

LedgerSession& RequestTrials::session(const std::filesystem::path& ledger_folder, std::string_view data_sha256) {
  if (!session_ || session_->store().folder() != ledger_folder || sha256_ != data_sha256) {
    const ledger_record::AllFrames& all = rows();
    session_.reset();
    sha256_ = data_sha256;
    session_.emplace(LedgerStore(ledger_folder, std::chrono::seconds(10)),
                     data_identity::DatasetView{sha256_, all.times, columns()});
  }
  return *session_;
}

Result<Appended> journal_job(const Journal& journal, const NewRun& run) {
  auto appended = journal.append(run, std::string("lab"));
  if (!appended) return std::unexpected(gate::journal_error(appended.error()));
  return std::move(*appended);
}

LedgerAnswer ledger_job(const LedgerInput& in) {
  auto base = anchor::base_dir();
  const ledger_record::Gaps gaps = ledger_record::Gaps::of_user();
  LedgerAnswer answer{"recorded", 0};
  if (!in.code_id || !base) {
    say(!in.code_id ? "trial not recorded: code-id: the code identity could not be computed"
                    : "trial not recorded: no-folder: this account has no ledger folder");
    gaps.mark(in.root);
    answer.status = "not recorded";
  } else {
    const auto start = Clock::now();
    auto done = record(in, *base / "ledger");
    const std::uint64_t ms = elapsed_ms(start);
    if (done) {
      if (ms >= 1000) say(fmt::format("trial recorded after {} ms", ms));
    } else {
      auto [word, text] = miss_words(done.error());
      say(fmt::format("trial not recorded: {}: {} ({} ms)", word, text, ms));
      gaps.mark(in.root);
      answer.status = done.error().variant() == JournalError::Variant::TooLarge ? "full" : "not recorded";
    }
  }
  answer.gap = gaps.count(in.root);
  return answer;
}

LedgerAnswer ledger_missed(const std::string& root) {
  const ledger_record::Gaps gaps = ledger_record::Gaps::of_user();
  gaps.mark(root);
  return LedgerAnswer{"not recorded", gaps.count(root)};
}

}  // namespace qv::backtest
