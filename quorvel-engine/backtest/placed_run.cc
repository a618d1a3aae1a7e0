/*
 * Sets up a run folder inside the vault, runs the strategy there and gathers weights, time, fence
 * and audit into one result. The steps depend on each other in order, and the first to fail ends
 * the call with its error mapped to a PlacedError. The folders are owned by locals, so returning
 * is what removes them.
 */
#include "quorvel-engine/backtest/placed_run.h"

#include "qv-journal/vault/run_folder.h"
#include "qv-py/run/rundir/private_dir.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"
#include "quorvel-engine/run/run_folder.h"

namespace qv::step_runner {

namespace {

using Clock = std::chrono::steady_clock;

PlacedError failed(std::string_view text) {
  return PlacedError{PlacedError::Kind::Failed, std::string(sys::first_chars(text, kPlacedTextChars))};
}

// Four kinds are told apart by kind alone and carry no text. Any other run error becomes Failed,
// with its text cut to kPlacedTextChars.
PlacedError of_run(const RunError& e) {
  switch (e.kind()) {
    case RunError::Kind::EngineSandboxUnavailable: return {PlacedError::Kind::SandboxUnavailable, {}};
    case RunError::Kind::Cancelled: return {PlacedError::Kind::Cancelled, {}};
    case RunError::Kind::Timeout: return {PlacedError::Kind::TimedOut, {}};
    case RunError::Kind::SourceChanged: return {PlacedError::Kind::SourceChanged, {}};
    default: return failed(e.text());
  }
}

}  // namespace

std::expected<Placed, PlacedError> placed_run(const std::filesystem::path& vault_root, std::chrono::nanoseconds limit,
                                              std::string_view visible, const PlacedSpec& spec,
                                              const sys::CancelToken& token, const parent::Progress& progress) {
  // Started before the vault is opened, so `took` also covers filling the folder and reading the
  // weights. `limit` is handed to the worker run alone, and `took` can therefore be longer than
  // it.
  const auto start = Clock::now();
  auto vault = vault::Vault::at(vault_root);
  if (!vault) return std::unexpected(failed(vault.error().message));
  // Declared first, so it goes last: the private folder inside it is emptied
  // by its own owner before the vault run folder is removed.
  auto folder = vault::run_folder(*vault);
  if (!folder) return std::unexpected(failed(folder.error()));
  auto base = rundir::PrivateDir::open_at(folder->path());
  if (!base) return std::unexpected(failed(base.error().text()));
  auto run_dir = base->make(rundir::Kind::Run);
  if (!run_dir) return std::unexpected(failed(run_dir.error().text()));
  if (auto filled = checks::truncate::fill_run_folder(*run_dir, spec.code.files(), visible); !filled) {
    // Reported as the same kind as a change the run itself detects, so the caller handles one case
    // whichever step noticed it.
    if (filled.error().kind() == checks::NotVerified::Kind::CodeChanged)
      return std::unexpected(PlacedError{PlacedError::Kind::SourceChanged, {}});
    return std::unexpected(failed(filled.error().reason()));
  }

  parent::RunSpec run;
  run.root = run_dir->path().string();
  run.file = spec.code.file;
  run.entry = spec.entry;
  run.params = spec.params;
  run.data_path = "data.arrow";
  run.cache_dir = (run_dir->path() / ".quorvel" / "cache").string();
  // Hashed from the bytes in memory, not from a file read back, so the run is tied to exactly what
  // the caller passed in.
  run.data_sha256 = sys::sha256_hex(visible);
  run.approved_sha256 = spec.code.code_sha256;
  run.module_sha256 = spec.module_sha256;
  run.timeout = limit;
  run.preview_rows = 0;
  run.input = protocol::InputKind::pandas;
  run.warm = spec.warm;
  parent::AuditTap tap;
  auto out = parent::run_strategy_placed(parent::RunPlace{folder->place(), {}}, spec.backend, spec.command,
                                         spec.runtime, run, token, spec.seed, progress, &tap);
  if (!out) return std::unexpected(of_run(out.error()));
  // Reached only when the run succeeded; a failed run returns above without its audit being read.
  // If the tap got no channel, an empty report is judged instead. finish() is called on an rvalue,
  // so the channel is used up here.
  auto refused = checks::refused_of(tap.channel ? std::move(*tap.channel).finish() : AuditReport{});
  // Has to happen before returning: weights_path comes from a run whose folder goes away with the
  // locals, so the result carries the weights themselves and not the path.
  auto weights = weights::read_weights(out->weights_path, kPlacedCellLimit);
  if (!weights) return std::unexpected(failed(weights.error()));
  const auto took = Clock::now() - start;
  return Placed{std::move(*weights), took.count() < 0 ? std::chrono::nanoseconds(0) : took, std::move(out->fence),
                std::move(refused)};
}

}  // namespace qv::step_runner
