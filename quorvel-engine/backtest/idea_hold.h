// The idea hold of a backtest.run: whether the run must keep to the visible
// part of a data file whose tail is held back in the vault for a
// confirmation. A named idea always holds the run (its form, state and data
// are checked); without one, a slice of this project and data file holds
// every caller but the user, who sees the whole data. The job writes
// nothing and never makes the vault.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv-data/frame/frame.h"
#include "qv-journal/vault/slice_record.h"
#include "quorvel-engine/run/project_code.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::backtest {

enum class Hold { none, seen_whole, held };

// What a held run sees: the slice's visible part only.
struct HeldBack {
  std::filesystem::path vault;
  vault::SliceRecord record;
  std::shared_ptr<const std::string> visible_bytes;  // Arrow IPC, for the placed runs
  Dataset visible;                                   // what the runs are scored on
};

struct HoldInput {
  std::string root;
  std::string stored_data_path;
  std::string data_sha256;  // the loaded data's 64 hex digits
  std::optional<std::string> idea;
  trust::Caller caller = trust::Caller::user;
  std::string stored_file;
  std::string scan_sha256;
  std::optional<std::map<std::string, std::string>> pins;  // the trusted module_sha256
};

struct IdeaHold {
  Hold hold = Hold::none;
  std::optional<HeldBack> held;                            // exactly when held
  std::optional<checks::truncate::ProjectCode> code;       // exactly when held
};

// Refusals: -32070 idea_not_found / idea_closed, -32602 for an idea id not of
// 32 lowercase hex digits, -32071 data_changed for data other than the
// idea's or a vault copy that cannot be prepared, -32015 source_changed and
// -32032 backtest_failed when the project code cannot be copied, and those
// of the vault and chains unchanged.
Result<IdeaHold> idea_hold(const HoldInput& input);

}  // namespace qv::backtest
