// The two commits of a finished run: the journal append (which must succeed
// for the run to count) and the trial in its dataset's ledger (which never
// fails the request: a miss is printed on standard error and counted as a
// ledger gap that later replies show). Both run through
// `backtest::blocking_commit`, which takes a heavy-work permit without
// watching the request's cancellation: a recording that has begun finishes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "qv-data/frame/frame.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/ledger_line.h"
#include "quorvel-engine/methods/code_identity.h"
#include "quorvel-engine/methods/gate.h"

namespace qv::backtest {

template <typename T>
Result<T> blocking_commit(const rpc::Ctx& ctx, methods::Engine& engine, std::function<Result<T>()> job) {
  rpc::Ctx uncancelled = ctx;
  uncancelled.cancel = sys::CancelToken();
  return gate::blocking<T>(uncancelled, engine, std::move(job));
}

// Journal::append with the recorder "lab"; a JournalError is the request's.
Result<Appended> journal_job(const Journal& journal, const NewRun& run);

// The sandbox a trial ran in: backend 0 bwrap, 1 landlock, 2 none; landlock
// level 0 full, 1 partial, 2 none, 255 unknown.
struct SandboxBytes {
  std::uint8_t backend = 2;
  std::uint8_t landlock = 255;
};

struct LedgerInput {
  std::expected<std::string, code_identity::IdentityError> code_id;
  std::string root;
  std::string data_sha256;  // 64 hex digits
  std::string trial_key;
  std::optional<std::string> idea;
  std::optional<json::Object> pins;  // for keeping; none when not kept
  const Dataset* data = nullptr;     // borrowed for the job
  SandboxBytes sandbox;
  std::optional<shape::Market> market;
  // What the forward copy of a new trial line keeps beside it.
  std::string entry;
  json::Object params;
  std::optional<json::Object> grid;
};

struct LedgerAnswer {
  std::string status;  // "recorded", "not recorded" or "full"
  std::uint64_t gap = 0;
};

// Never an error; the folders are those of the real user.
LedgerAnswer ledger_job(const LedgerInput& input);

// A ledger step that did not finish: one more gap for the project.
LedgerAnswer ledger_missed(const std::string& root);

}  // namespace qv::backtest
