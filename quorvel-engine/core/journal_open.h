// gate::journal — the open project's journal, as every journal request
// opens it: refused without the per-user anchors folder, since without it
// the engine cannot tell whether the journal was cut, and with the two trial
// counts that grading and the result card need beside it: the trial floor
// (what the user's trial ledgers record for the data of this project's runs
// and the extra fingerprints) and the ledger total (all the user's trials),
// and the damage of the ledgers behind the floor, which every integrity
// report of the journal then shows; the floor's trial keys, so that an
// append can tell what its run is shown; and this project's ledger gaps.
// Reads only; called from a request's task, off the concurrency gate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::gate {

// The journal store with its counts; the journal itself is opened and read
// only by the jobs that use it.
Result<Journal> journal_with_data(const core::Engine& engine, const std::string& root,
                                  const std::vector<std::string>& extra);
Result<Journal> journal(const core::Engine& engine, const std::string& root);

// The journal store for an append whose floor the caller keeps: refused
// without the anchors folder, with that floor and its keys and without the
// other counts (an append reads nothing else of them).
Result<Journal> journal_to_append(const core::Engine& engine, const std::string& root, std::uint64_t floor,
                                  std::shared_ptr<const std::vector<std::string>> floor_keys);

// What a count of the trial floor that failed answers.
RpcError floor_error(const JournalError& e);

// How long a count waits for the project journal's lock.
inline constexpr std::chrono::seconds kCountWait{10};

}  // namespace qv::gate
