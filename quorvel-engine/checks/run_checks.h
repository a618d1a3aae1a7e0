// The determinism and future-change checks of a replayed run: full reruns
// with distinct hash seeds must hold the same positions, and reruns on the
// data cut at drawn bars must hold, up to each cut, the positions of the
// first full run. The saved answers decide what may be skipped and keep what
// was learnt. Any reason that stops the checks stands for both of them.
//
// The caller's replay of the recorded run goes first in the same batch as
// the reruns, on one of the workers they share, so that it runs beside them
// and all of them together never take more workers than the budget leases.
// Nothing is taken before the replay, so what the checks say and count comes
// in the order it would one run after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorvel-engine/checks/check_report.h"
#include "quorvel-engine/checks/check_run.h"
#include "quorvel-engine/checks/check_config.h"
#include "quorvel-engine/checks/check_inputs.h"
#include "quorvel-engine/checks/seed_key.h"

namespace qv::checks {

struct CheckInput {
  std::string file;
  std::string entry;
  json::Object params;
  protocol::InputKind input = protocol::InputKind::pandas;
  std::optional<Pins> pins;
  // The caller's copy of the project code, its prepared data and the Arrow
  // bytes of the bars the run saw, which the replay ran on: read once for
  // the whole call (the caller checks afterwards that the data file is
  // still the one it read).
  const truncate::ProjectCode* code = nullptr;
  const truncate::Prepared* prepared = nullptr;
  std::string_view whole;
  // Runs the replay, telling `say` as it goes, and gives the weights it
  // wrote, or none when it stops the checks (the caller answers for them).
  std::function<std::optional<std::filesystem::path>(const parent::Progress& say)> replay;
  CutSource* cut_source = nullptr;
  Fence fencing;
  Runner runner;
  sys::CancelToken cancel;
  parent::Progress progress;
  // Each rerun as it starts: its message, the reruns before it and all the
  // checks may make (the full runs and the cuts); none: `progress` alone.
  std::function<void(std::string_view message, std::uint64_t done, std::uint64_t total)> counted;
  // A held-back run saw only this many of the data's first bars: its checks
  // run on them alone. None: the whole data.
  std::optional<std::size_t> seen_bars = std::nullopt;
};

// `config.budget` is what remains of the request's budget at `started`.
CheckReport run_checks(const CheckInput& input, const verdict_wire::CheckConfig& config, Clock::time_point started);

}  // namespace qv::checks
