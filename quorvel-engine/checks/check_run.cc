#include "quorvel-engine/checks/check_run.h"

#include "qv-sys/sha256.h"
#include "quorvel-engine/checks/run_failure.h"

namespace qv::checks {

void TripwireCell::offer(const std::optional<std::string>& label, const std::optional<Refused>& refused) {
  if (!label) return;
  std::lock_guard guard(lock_);
  if (label_) return;
  label_ = label;
  refused_ = refused;
}

std::optional<std::string> TripwireCell::get() const {
  std::lock_guard guard(lock_);
  return label_;
}

std::optional<Refused> TripwireCell::refused() const {
  std::lock_guard guard(lock_);
  return refused_;
}

namespace {

RunOnce audited(std::expected<parent::RunOutput, RunError> result, std::optional<AuditChannel> channel,
                std::optional<truncate::RunFolder> place) {
  using Result = std::expected<Ran, NotVerified>;
  const AuditReport audit = channel ? std::move(*channel).finish() : AuditReport{};
  const std::optional<std::string> label = tripwire_label(audit);
  if (!result) return RunOnce{Result(std::unexpect, run_failure(result.error())), label, refused_of(audit)};
  if (place && !result->fence)
    return RunOnce{Result(std::unexpect, NotVerified::run_failed("the check run was not fenced")), label,
                   refused_of(audit)};
  return RunOnce{Result(Ran{std::move(*result), std::move(place)}), label, refused_of(audit)};
}

}  // namespace

RunOnce run_once(const Fence& fencing, const parent::Progress& progress, const Runner& runner,
                 const parent::RunSpec& spec, const sys::CancelToken& cancel) {
  using Result = std::expected<Ran, NotVerified>;
  if (const auto* permit = std::get_if<sandbox::RunPermit>(&fencing)) {
    auto run = parent::run_strategy_audited(permit->backend, std::nullopt, progress, runner.command, runner.runtime,
                                            spec, cancel);
    return audited(std::move(run.result), std::move(run.channel), std::nullopt);
  }
  // A placed run is audited as well: its refusals count as any run's do.
  auto place = truncate::RunFolder::create();
  if (!place) return RunOnce{Result(std::unexpect, place.error()), std::string(kNotSealed), std::nullopt};
  // The fence admits only the run's own folders, so the deny list (the
  // per-user folders) stays out by construction.
  parent::RunPlace where{place->path(), {}};
  parent::RunSpec unseeded = spec;
  unseeded.check_seed.reset();
  parent::AuditTap tap;
  auto out = parent::run_strategy_placed(where, sandbox::SandboxBackend::automatic(), runner.command, runner.runtime,
                                         unseeded, cancel, spec.check_seed, {}, &tap);
  return audited(std::move(out), std::move(tap.channel), std::move(*place));
}

parent::RunSpec check_spec(const CheckJob& job, const std::filesystem::path& folder, std::string_view data,
                           std::uint32_t seed, std::chrono::nanoseconds limit) {
  parent::RunSpec spec;
  spec.module_sha256 = job.replay.module_pins;
  spec.root = folder.string();
  spec.file = job.file;
  spec.entry = job.replay.entry;
  spec.data_path = "data.arrow";
  spec.cache_dir = truncate::RunFolder::cache_dir(folder).string();
  spec.params = job.replay.params;
  spec.approved_sha256 = job.code_sha256;
  spec.data_sha256 = sys::sha256_hex(data);
  spec.check_seed = seed;
  spec.timeout = limit;
  spec.preview_rows = 0;
  spec.input = job.replay.input;
  spec.warm = job.replay.runner.warm;
  return spec;
}

std::expected<weights::Weights, NotVerified> one_run(std::chrono::nanoseconds limit, std::string_view data,
                                                     std::uint32_t seed, const CheckJob& job, TripwireCell& tripwire) {
  if (job.cancel.cancelled()) return std::unexpected(NotVerified::of(NotVerified::Kind::Cancelled));
  const auto remaining = job.budget - (Clock::now() - job.started);
  if (remaining <= std::chrono::nanoseconds(0)) return std::unexpected(NotVerified::of(NotVerified::Kind::OutOfTime));
  const bool shortened = remaining < limit;
  const auto effective = shortened ? std::chrono::duration_cast<std::chrono::nanoseconds>(remaining) : limit;

  auto folder = truncate::RunFolder::create();
  if (!folder) return std::unexpected(folder.error());
  if (auto f = folder->fill(job.code_files, data); !f) return std::unexpected(f.error());
  const parent::RunSpec spec = check_spec(job, folder->path(), data, seed, effective);
  RunOnce once = run_once(job.replay.fencing, job.progress, job.replay.runner, spec, job.cancel);
  if (auto r = folder->recheck(); !r) return std::unexpected(r.error());
  if (!once.result) {
    if (shortened && once.result.error().kind() == NotVerified::Kind::RunTimedOut)
      return std::unexpected(NotVerified::of(NotVerified::Kind::OutOfTime));
    return std::unexpected(once.result.error());
  }
  tripwire.offer(once.tripwire, once.refused);
  auto weights = weights::read_weights(once.result->output.weights_path, weights::kCellLimit);
  if (!weights) return std::unexpected(NotVerified::run_failed(weights.error()));
  return std::move(*weights);
}

}  // namespace qv::checks
