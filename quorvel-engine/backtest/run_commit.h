// The two commits of a finished run: the journal append (which must succeed
// for the run to count) and the trial in its dataset's ledger (which never
// fails the request: a miss is printed on standard error and counted as a
// ledger gap that later replies show). Both run through
// `backtest::blocking_commit`, which takes a heavy-work permit without
// watching the request's cancellation: a recording that has begun finishes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/ledger/ledger_session.h"
#include "quorvel-engine/backtest/links_ahead.h"
#include "quorvel-engine/core/all_frames.h"
#include "quorvel-engine/core/code_identity.h"
#include "quorvel-engine/core/gate.h"

namespace qv::backtest {

template <typename T>
Result<T> blocking_commit(const core::Ctx& ctx, core::Engine& engine, std::function<Result<T>()> job) {
  core::Ctx uncancelled = ctx;
  uncancelled.cancel = sys::CancelToken();
  return gate::blocking<T>(uncancelled, engine, std::move(job));
}

// The sandbox a trial ran in: backend 0 bwrap, 1 landlock, 2 none; landlock
// level 0 full, 1 partial, 2 none, 255 unknown.
struct SandboxBytes {
  std::uint8_t backend = 2;
  std::uint8_t landlock = 255;
};

// One request's trials: its run data stacked the ledger's way once, and the
// session that records every set's trial on it, so that the sets of a grid
// do not each find the dataset's ledger again. The request's ledger jobs
// take turns on it. The same-data comparisons may be started as soon as
// the data is loaded (start_links), with the search for the dataset's
// ledger; the first recording takes what they found.
class RequestTrials {
 public:
  explicit RequestTrials(std::shared_ptr<const Dataset> data) : stacked_(std::make_shared<StackedRows>(std::move(data))) {}
  ~RequestTrials();
  RequestTrials(const RequestTrials&) = delete;
  RequestTrials& operator=(const RequestTrials&) = delete;

  const Dataset& data() const { return stacked_->data(); }
  // The stacked rows, kept from the first recording on, and the session for
  // the ledger folder; the caller holds turn().
  const StackedRows::Table& rows() { return stacked_->hold(); }
  LedgerSession& session(const std::filesystem::path& ledger_folder, std::string_view data_sha256);
  std::mutex& turn() { return turn_; }

  void start_links(sys::BlockingPool& pool, const std::filesystem::path& ledger_folder, std::string data_sha256);
  // What the comparisons started early found for this folder, once they
  // ended; none when none were started (or for another folder).
  const same_data::Ahead* links_ahead(const std::filesystem::path& ledger_folder);
  // Waits until the comparisons started early have ended and let go of
  // their memory; at once when none were started.
  void links_idle();
  // The dataset's ledger as looked for beside the run (after links_ahead), once.
  std::optional<LedgerSession::Looked> take_look(const std::filesystem::path& ledger_folder);
  // The links file is written: the comparisons and their probes are let go.
  void links_done();

 private:
  std::mutex turn_;
  std::shared_ptr<StackedRows> stacked_;
  std::shared_ptr<LinksAhead> ahead_;
  std::string sha256_;  // the session's view borrows it
  std::optional<LedgerSession> session_;
};

struct LedgerInput {
  std::expected<std::string, code_identity::IdentityError> code_id;
  std::string root;
  std::string data_sha256;  // 64 hex digits
  std::string trial_key;
  std::optional<std::string> idea;
  std::optional<json::Object> pins;  // for keeping; none when not kept
  RequestTrials* trials = nullptr;  // the request's, borrowed for the job
  SandboxBytes sandbox;
  std::optional<shape::Market> market;
  // What the forward copy of a new trial line keeps beside it.
  std::string entry;
  json::Object params;
  std::optional<json::Object> grid;
  // A trial of the journal that no ledger counted, its code id the run's
  // code hash (journal_trials.h); it keeps no forward copy.
  bool from_journal = false;
};

struct LedgerAnswer {
  std::string status;  // "recorded", "not recorded" or "full"
  std::uint64_t gap = 0;
  // The request's trial floor once this trial was recorded, when the
  // session kept it current.
  std::optional<std::uint64_t> floor;
};

// The trials of one request's sets, in set order, recorded as one write of
// the request's session; each answer is what recording them one after
// another would have given in turn (the same lines on standard error, the
// same gaps counted). Never an error; the folders are those of the real user.
std::vector<LedgerAnswer> ledger_jobs(std::span<const LedgerInput> inputs);

// The journal's trials that no ledger counted, recorded as one write of the
// request's session before the request's own trials. Never an error: how
// many went in, or why not, is printed on standard error, and those left
// out are tried again at the next recording; no gap is counted for them.
void ledger_journal_trials(std::span<const LedgerInput> inputs);

// A trial floor and the keys it counts (none without a per-user folder).
struct KeptCount {
  std::uint64_t trials = 0;
  std::shared_ptr<const std::vector<std::string>> keys;
  // The counted ledgers show damage, so the keys miss trials their anchors count.
  bool damaged = false;
};

// The request's trial floor before its next recording, as the journal's
// opener counts it (gate::journal_with_data, with the anchors folder): the
// one its session keeps, counted again when the journal's data or a ledger
// file changed, else counted afresh and kept; 0 without a per-user folder.
// An error is the count's refusal (gate::floor_error).
Result<KeptCount> floor_before(RequestTrials& trials, const std::string& root, const std::string& fingerprint,
                               std::string_view data_sha256, const std::filesystem::path& anchors);
// Whether the inputs' trials, recorded in order, move the request's floor
// by their keys alone, as floor_before would count it before each: every
// one is recorded (a code id, a valid trial, data with symbols) in the
// ledger the last recording wrote, which the floor follows, with nothing
// else changed since. Only then may their journal lines be written before
// their trials.
bool floor_follows(RequestTrials& trials, std::span<const LedgerInput> inputs);

// A ledger step that did not finish: one more gap for the project.
LedgerAnswer ledger_missed(const std::string& root);

}  // namespace qv::backtest
