/*
 * Records a request's trials in the dataset's ledger and reads the floor that its trial counts
 * stand on. Both go through one LedgerSession kept in RequestTrials, reached under the lock from
 * turn(), so a floor taken before a write is still at hand after it. Link work may be started
 * ahead on a pool; the first write waits for it, takes its results and drops it. Failures of the
 * ledger write become log lines, gap marks and a status in the answer, while a floor that cannot
 * be read is returned as an error.
 */
#include "quorvel-engine/backtest/run_commit.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qv-journal/ledger/journal_trials.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-sys/user_dirs.h"
#include "quorvel-engine/backtest/io_kind.h"
#include "quorvel-engine/backtest/fwd_blobs.h"
#include "quorvel-engine/core/all_frames.h"
#include "quorvel-engine/core/ledger_gaps.h"
#include "quorvel-engine/core/journal_open.h"

namespace qv::backtest {

namespace {

using Clock = std::chrono::steady_clock;

// The line is built whole and written in one call, so that lines from parallel threads do not mix
// within it.
void say(const std::string& line) {
  std::string text = "quorvel-engine: ledger: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Gives a short word for the log and a plain sentence; an Io error also carries its kind in the
// word. The return after the switch serves a variant that no case names.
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

constexpr std::string_view kKeyForm = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

// The trial an input with a code id records.
ledger::Trial trial_of(const LedgerInput& in) {
  // A trial restored from the journal is built from its key and code id alone, without pins or
  // sandbox facts. Both branches dereference code_id, so callers must have made sure that it is
  // set.
  if (in.from_journal) return ledger::journal_trial(DataTrial{in.trial_key, *in.code_id});
  ledger::Trial t;
  t.input.trial_key = in.trial_key;
  t.input.code_id = *in.code_id;
  t.input.by = "lab";
  t.input.module_sha256 = in.pins;
  // Backend 2 means the run had no sandbox: both box words then stay unset.
  t.input.sandboxed = in.sandbox.backend != 2;
  if (t.input.sandboxed) {
    t.box.sandbox_backend = backend_word(in.sandbox.backend);
    t.box.landlock = landlock_word(in.sandbox.landlock);
  }
  return t;
}

// The trials of the inputs (one request's, all with a code id) recorded as
// one write of the request's session; the kept floor after each.
std::vector<std::expected<void, JournalError>> record(std::span<const LedgerInput* const> inputs,
                                                      const std::filesystem::path& ledger_folder,
                                                      std::vector<std::optional<std::uint64_t>>& floors) {
  // The first input speaks for the batch: its session, data hash, idea and market are used for all
  // of them, so inputs of different requests must not be mixed.
  const LedgerInput& first = *inputs.front();
  RequestTrials& trials = *first.trials;
  // Held until the write and the copies are done, because session() takes no lock itself and may
  // replace the session.
  std::lock_guard turn(trials.turn());
  std::vector<std::expected<void, JournalError>> out(inputs.size());
  floors.assign(inputs.size(), std::nullopt);
  LedgerSession& session = trials.session(ledger_folder, first.data_sha256);
  // A failure here concerns the data and not one trial, so each input gets the same error and no
  // floor.
  if (auto linked = session.link_same_data(first.data_sha256, trials.rows().rows(), trials.links_ahead(ledger_folder));
      !linked) {
    out.assign(inputs.size(), std::unexpected(linked.error()));
    return out;
  }
  // Must come before links_done, which drops the work that holds this look.
  if (auto looked = trials.take_look(ledger_folder)) session.take_look(std::move(*looked));
  trials.links_done();
  if (trials.data().frames.empty()) {
    out.assign(inputs.size(), std::unexpected(JournalError::invalid("the run's data holds no symbol")));
    return out;
  }

  std::vector<ledger::Trial> batch;
  for (const LedgerInput* in : inputs) batch.push_back(trial_of(*in));
  auto recorded = session.record_all(batch, RecordOptions{first.idea, first.market});
  const auto& kept = session.floors_after();
  // Results and floors are matched to inputs by position. The floor is copied before the error
  // check, so a refused trial still reports the one kept at its place.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    floors[i] = kept[i];
    if (!recorded[i]) {
      out[i] = std::unexpected(recorded[i].error());
      continue;
    }
    // Only a trial new to the ledger is copied forward; one restored from the journal is passed
    // over, as its input is filled without entry, params or grid.
    if (recorded[i]->fresh && !inputs[i]->from_journal)
      fwd_blobs::forward_copy(recorded[i]->raw, inputs[i]->entry, inputs[i]->params, inputs[i]->grid);
  }
  return out;
}

}  // namespace

// Link work that no write has dropped by now is told to stop, since it was started on this
// object's stacked_ rows.
RequestTrials::~RequestTrials() {
  if (ahead_) ahead_->stop();
}

void RequestTrials::start_links(sys::BlockingPool& pool, const std::filesystem::path& ledger_folder,
                                std::string data_sha256) {
  ahead_ = LinksAhead::start(pool, stacked_, ledger_folder, std::move(data_sha256));
}

// Waits for the work started ahead; null when none was started or links_done has dropped it.
const same_data::Ahead* RequestTrials::links_ahead(const std::filesystem::path& ledger_folder) {
  return ahead_ ? ahead_->wait(ledger_folder) : nullptr;
}

std::optional<LedgerSession::Looked> RequestTrials::take_look(const std::filesystem::path& ledger_folder) {
  return ahead_ ? ahead_->take_look(ledger_folder) : std::nullopt;
}

void RequestTrials::links_idle() {
  if (ahead_) ahead_->wait_idle();
}

// After this a later write of the same request gets no links or look made ahead.
void RequestTrials::links_done() { ahead_.reset(); }

LedgerSession& RequestTrials::session(const std::filesystem::path& ledger_folder, std::string_view data_sha256) {
  // The session, and the floor kept in it, lasts while folder and data hash stay the same; a
  // change of either starts a new one without a floor.
  if (!session_ || session_->store().folder() != ledger_folder || sha256_ != data_sha256) {
    const StackedRows::Table& table = rows();
    // The old session was built over sha256_, so it goes before that string is overwritten.
    session_.reset();
    sha256_ = data_sha256;
    session_.emplace(LedgerStore(ledger_folder, std::chrono::seconds(10)),
                     data_identity::DatasetView{sha256_, table.all.times, table.columns});
  }
  return *session_;
}

// Gives one answer per input, in input order, whatever fails. Inputs without a code id, or all of
// them when there is no base folder, are left out of the write and answered as not recorded.
std::vector<LedgerAnswer> ledger_jobs(std::span<const LedgerInput> inputs) {
  auto base = anchor::base_dir();
  const ledger_record::Gaps gaps = ledger_record::Gaps::of_user();
  std::vector<const LedgerInput*> recordable;
  for (const LedgerInput& in : inputs)
    if (in.code_id && base) recordable.push_back(&in);
  const auto start = Clock::now();
  std::vector<std::optional<std::uint64_t>> floors;
  std::vector<std::expected<void, JournalError>> done;
  if (!recordable.empty()) done = record(recordable, *base / "ledger", floors);
  // The time is that of the whole batch, so each log line below shows the same figure.
  const std::uint64_t ms = elapsed_ms(start);

  std::vector<LedgerAnswer> out;
  std::size_t next = 0;
  for (const LedgerInput& in : inputs) {
    LedgerAnswer answer{"recorded", 0, std::nullopt};
    if (!in.code_id || !base) {
      say(!in.code_id ? "trial not recorded: code-id: the code identity could not be computed"
                      : "trial not recorded: no-folder: this account has no ledger folder");
      gaps.mark(in.root);
      answer.status = "not recorded";
    } else {
      // The results hold only the recordable inputs, so they have their own index: if the first of
      // three inputs lacks a code id, the second reads place 0 and the third place 1.
      const std::size_t at = next++;
      answer.floor = floors[at];
      if (done[at]) {
        if (ms >= 1000) say(fmt::format("trial recorded after {} ms", ms));
      } else {
        auto [word, text] = miss_words(done[at].error());
        say(fmt::format("trial not recorded: {}: {} ({} ms)", word, text, ms));
        gaps.mark(in.root);
        answer.status = done[at].error().variant() == JournalError::Variant::TooLarge ? "full" : "not recorded";
      }
    }
    // Read after any mark above, so that the count can take in this input's own miss.
    answer.gap = gaps.count(in.root);
    out.push_back(std::move(answer));
  }
  return out;
}

// Unlike ledger_jobs it marks no gaps and returns nothing; the outcome is only logged. Each input
// needs a code id, as none is filtered out here.
void ledger_journal_trials(std::span<const LedgerInput> inputs) {
  auto base = anchor::base_dir();
  if (!base || inputs.empty()) return;
  std::vector<const LedgerInput*> all;
  for (const LedgerInput& in : inputs) all.push_back(&in);
  std::vector<std::optional<std::uint64_t>> floors;
  const auto done = record(all, *base / "ledger", floors);
  const auto put =
      static_cast<std::size_t>(std::count_if(done.begin(), done.end(), [](const auto& d) { return d.has_value(); }));
  if (put > 0) say(fmt::format("{} trial(s) of the journal that no ledger counted were recorded", put));
  for (const auto& d : done) {
    if (d) continue;
    auto [word, text] = miss_words(d.error());
    // One line stands for all the misses, with the first error as its reason: of five trials with
    // two refused, it says 2.
    say(fmt::format("{} trial(s) of the journal that no ledger counts were not recorded: {}: {}", done.size() - put,
                    word, text));
    break;
  }
}

// The first call for a session takes the floor and keeps it there; later calls only have the kept
// one check itself. Without a base folder the answer is an empty count, not an error.
Result<KeptCount> floor_before(RequestTrials& trials, const std::string& root, const std::string& fingerprint,
                               std::string_view data_sha256, const std::filesystem::path& anchors) {
  auto base = anchor::base_dir();
  if (!base) return KeptCount{};
  std::lock_guard turn(trials.turn());
  LedgerSession& session = trials.session(*base / "ledger", data_sha256);
  if (auto& kept = session.floor()) {
    if (auto checked = kept->check(); !checked) return std::unexpected(gate::floor_error(checked.error()));
  } else {
    auto taken = forward::KeptFloor::take(root, *base / "ledger", {fingerprint}, gate::kCountWait, anchors);
    if (!taken) return std::unexpected(gate::floor_error(taken.error()));
    session.keep_floor(std::move(*taken));
  }
  const forward::KeptFloor& floor = *session.floor();
  const bool damaged = !floor.damage().problems.empty() || floor.damage().missing > 0;
  return KeptCount{floor.trials(), session.floor()->keys(), damaged};
}

// Tells whether these trials may be written as one batch. It takes no floor itself, so
// floor_before must have run for the same session; on a false answer record_runs writes one set
// alone.
bool floor_follows(RequestTrials& trials, std::span<const LedgerInput> inputs) {
  auto base = anchor::base_dir();
  if (!base || inputs.empty()) return false;
  std::lock_guard turn(trials.turn());
  if (trials.data().frames.empty()) return false;
  LedgerSession& session = trials.session(*base / "ledger", inputs.front().data_sha256);
  auto& kept = session.floor();
  const auto next = session.next_ledger();
  if (!kept || !next || !kept->ledgers_current() || !kept->follows(*next) ||
      !session.links_current(inputs.front().data_sha256))
    return false;
  // The journal lines of a batch are written before its ledger lines, with the floor already moved
  // by each trial. A trial the ledger would refuse must therefore be found here; validate_trial
  // yields a value when it refuses.
  return std::all_of(inputs.begin(), inputs.end(), [](const LedgerInput& in) {
    if (!in.code_id) return false;
    ledger::Trial t = trial_of(in);
    // The key comes from a journal line still to be written, always of
    // the form a ledger takes.
    if (t.input.trial_key.empty()) t.input.trial_key = kKeyForm;
    return !ledger::validate_trial(t.input, t.box, in.idea);
  });
}

// For a ledger step that did not finish: it marks a gap, and the absent floor leaves the caller
// with the journal's own count.
LedgerAnswer ledger_missed(const std::string& root) {
  const ledger_record::Gaps gaps = ledger_record::Gaps::of_user();
  gaps.mark(root);
  return LedgerAnswer{"not recorded", gaps.count(root), std::nullopt};
}

}  // namespace qv::backtest
