// What one backtest.run prepares before its first set and keeps until its
// reply: the checked inputs, the scan and the loaded data (shared by every
// set, never copied), the runtime, the pins and the sandbox permit.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv-json/value.h"
#include "qv-py/run/input/loaded_data.h"
#include "qv-py/run/runtime/python_runtime.h"
#include "quorvel-engine/backtest/backtest_params.h"
#include "quorvel-engine/backtest/data_gate.h"
#include "quorvel-engine/backtest/idea_hold.h"
#include "quorvel-engine/backtest/run_commit.h"
#include "quorvel-engine/backtest/weights_to_metrics.h"
#include "quorvel-engine/backtest/fwd_blobs.h"
#include "quorvel-engine/core/gate.h"
#include "quorvel-engine/core/project.h"
#include "quorvel-engine/run/sandbox_gate.h"

namespace qv::backtest {

inline constexpr auto kBudget = std::chrono::seconds(1800);
inline constexpr auto kRunLimit = std::chrono::seconds(600);

struct Prepared {
  std::chrono::steady_clock::time_point start;
  const BacktestParams* params = nullptr;
  const trust::Trust* trust = nullptr;
  core::Project project;
  Costs costs;
  std::vector<json::Object> sets;
  ScannedAndLoaded input;  // its dataset moved into `run_data` unless the run is held
  // Shared with the jobs, which may outlive a cancelled request: the loaded
  // data, or the visible part of a held run.
  std::shared_ptr<const Dataset> run_data;
  std::shared_future<RunPrices> prices;       // of the run data, made once beside the first workers
  std::shared_ptr<RequestTrials> trials;      // every set's trial on the run data
  std::shared_ptr<input::TableMemo> table;    // the strategy's table, parsed once
  Hold hold = Hold::none;
  // Exactly when held: the visible part the sets run on, and the approved
  // code copy their placed runs run.
  std::optional<HeldBack> held_back;
  std::optional<checks::truncate::ProjectCode> code;
  bool confirm_too_large = false;
  std::optional<fwd_blobs::Kept> kept;
  runtime::PythonRuntime runtime;
  std::map<std::string, std::string> pins;    // trusted pins and the strategy file's hash
  std::optional<json::Object> pins_for_keeping;
  std::optional<core::RunSlots> slots;
  std::optional<sandbox_gate::GatedPermit> permit;
  SandboxBytes sandbox;
  std::string fingerprint;  // "sha256:" and the data's 64 hex digits

  const Dataset& data() const { return *run_data; }
  // What one run may still take: at most 600 s, and no more than the budget leaves.
  std::chrono::nanoseconds time_left() const;
};

// A runtime inside the project (a project .venv, say) can hold packages an
// agent wrote, which no pin covers: only the user may run with one, and only
// by leaving runtime_outside_project false.
bool runtime_inside_refused(const trust::Trust& trust);

// The request's steps up to its first set; the first refusal is the answer.
Result<Prepared> prepare(core::Engine& engine, const core::Ctx& ctx, const BacktestParams& params,
                         const trust::Trust& trust);

}  // namespace qv::backtest
