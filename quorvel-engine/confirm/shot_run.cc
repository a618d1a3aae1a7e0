/*
 * Turns a spent shot into a graded line on the shots chain, using two pool tasks. run_spent_shot
 * starts run_shot on the first; run_shot spawns run on the second, waits for its answer up to the
 * reply deadline, holds it to the reply time and passes the line to write_graded. Inside run the
 * order is load_full, step_positions, run_steps, finish, each feeding the next. A run that is
 * late, aborted or failed is replaced by a failure line, so a write is attempted on those paths
 * too. The guard marks the shot as live and is let go once the line is written.
 */
#include "quorvel-engine/confirm/shot_run.h"

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <thread>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/vault/slice_parse.h"
#include "qv-journal/vault/vault.h"
#include "qv-sys/in_order.h"
#include "quorvel-engine/backtest/placed_run.h"
#include "quorvel-engine/backtest/tail_rows.h"
#include "quorvel-engine/run/keep_refused.h"
#include "quorvel-engine/confirm/reply_grid.h"
#include "quorvel-engine/confirm/shot_finish.h"
#include "quorvel-engine/confirm/time_seal.h"
#include "quorvel-engine/core/worker_budget.h"

namespace qv::confirm {

namespace {

using namespace std::chrono_literals;
using step_runner::Row;

constexpr std::uint64_t kWriteGraceNs = 300'000'000'000ULL;

// The idea's whole data: the shot's own when its prepared data already is
// the whole data, else the vault's copy, checked.
struct Full {
  // Owns the parsed copy read from the vault. It stays null when the two pointers below go into
  // the shot's own Ready, which must then outlive this. The pointers go into the heap object, so
  // moving a Full leaves them valid.
  std::shared_ptr<const vault::ParsedSlice> loaded;
  const Dataset* dataset = nullptr;
  const checks::truncate::Prepared* prepared = nullptr;
  // The tail's first bar as an index into distinct_times, which is also the count of bars before
  // it; load_full refuses 0.
  std::size_t visible = 0;
};

// A failure at any stage gives nullopt, which run turns into did_not_finish.
std::optional<Full> load_full(const Ready& ready) {
  Full full;
  if (ready.full) {
    full.dataset = &ready.dataset;
    full.prepared = &ready.prepared;
  } else {
    auto vault = vault::Vault::at(ready.vault);
    if (!vault) return std::nullopt;
    auto bytes = vault->checked(ready.slice, vault::data_name(ready.slice.data_path), ready.slice.data_sha256);
    if (!bytes) return std::nullopt;
    auto parsed = vault::parse_bytes(ready.slice, std::move(*bytes));
    if (!parsed) return std::nullopt;
    full.loaded = std::make_shared<const vault::ParsedSlice>(std::move(*parsed));
    full.dataset = &full.loaded->dataset;
    full.prepared = &full.loaded->prepared;
  }
  // The tail must start at a bar of this copy, exactly.
  const auto& times = full.prepared->distinct_times;
  // The search relies on ascending times. With times 10, 20, 30 a tail start of 20 gives visible =
  // 1; 25 lands on 30 and is refused as unequal; 10 is refused because no visible bar would be
  // left.
  auto at = std::lower_bound(times.begin(), times.end(), ready.tail_start_ns);
  if (at == times.end() || *at != ready.tail_start_ns || at == times.begin()) return std::nullopt;
  full.visible = static_cast<std::size_t>(at - times.begin());
  return full;
}

// Gives one row for each position, or the first failure in step order. The held row stands for
// positions[0], so rerun k belongs to positions[k + 1]: positions 4, 6, 8 need two reruns, at 6
// and 8, and give three rows.
StepsEnd run_steps(const SpentShot& shot, const Full& full, const std::vector<std::size_t>& positions,
                   Clock::time_point step_deadline, const sys::CancelToken& abort,
                   std::optional<checks::Refused>& refused) {
  const Ready& ready = *shot.ready;
  const std::optional<std::map<std::string, std::string>> pins =
      ready.pins.empty() ? std::nullopt : std::optional(ready.pins);
  const step_runner::PlacedSpec spec{shot.command,       shot.runtime, shot.backend, ready.code, ready.entry,
                                     ready.plain_params, pins,         ready.seed,   shot.warm};
  // The reruns go side by side and are taken in step order; the first one
  // that fails ends the steps, and those after it are stopped and dropped.
  // What the sandbox refused a rerun is kept whatever its step gives.
  struct Step {
    std::expected<Row, StepsEnd> row;
    std::optional<checks::Refused> refused;
  };
  const auto one_step = [&](std::size_t k, const sys::CancelToken& cancel) -> Step {
    const std::size_t p = positions[k + 1];
    // Measured when the rerun starts, not when it is queued: the reruns share one deadline, so a
    // late starter gets less time.
    const auto left = step_deadline - Clock::now();
    if (left <= Clock::duration::zero()) return {std::unexpected(steps::Overrun{}), std::nullopt};
    auto bytes = full.prepared->arrow_bytes(p);
    if (!bytes) return {std::unexpected(steps::DidNotFinish{}), std::nullopt};
    auto placed = step_runner::placed_run(ready.vault, std::chrono::duration_cast<std::chrono::nanoseconds>(left),
                                          *bytes, spec, cancel);
    if (!placed) {
      using Kind = step_runner::PlacedError::Kind;
      if (placed.error().kind == Kind::Cancelled) return {std::unexpected(steps::Cancelled{}), std::nullopt};
      // A timeout counts as an overrun only once the shared deadline has passed; one reported
      // earlier means the rerun did not finish.
      if (placed.error().kind == Kind::TimedOut && Clock::now() >= step_deadline)
        return {std::unexpected(steps::Overrun{}), std::nullopt};
      return {std::unexpected(steps::DidNotFinish{}), std::nullopt};
    }
    return {step_runner::last_weights(placed->weights, shot.visible_symbols, full.prepared->distinct_times[p]),
            std::move(placed->refused)};
  };
  // Without the test for empty, 0 - 1 would wrap to a huge count. A single position needs no
  // rerun.
  const std::size_t reruns = positions.empty() ? 0 : positions.size() - 1;
  // Declared before runs and so destroyed after it: the lease is held until the reruns' holder is
  // gone, on early returns too.
  const core::WorkerBudget::Lease workers =
      shot.workers->take(reruns, core::worker_bytes(core::data_bytes(*full.dataset)));
  sys::InOrder<Step> runs(
      reruns, workers.workers(), abort, [](std::string_view) {},
      [&](std::size_t k, const sys::CancelToken& cancel, const auto&) { return one_step(k, cancel); });
  std::vector<Row> rows{shot.held_row};
  // The waits count these reruns for their progress notes.
  const std::string& idea = shot.params->idea_id;
  shot_task::count_reruns(idea, 0, reruns);
  for (std::size_t k = 0; k < reruns; ++k) {
    Step step = runs.take(k);
    // Looked at before the row, because a failed row returns at once. Taking the steps in order
    // makes the earliest refusal the one kept.
    if (step.refused && !refused) refused = std::move(step.refused);
    if (!step.row) return std::move(step.row.error());
    rows.push_back(std::move(*step.row));
    shot_task::count_reruns(idea, k + 1, reruns);
  }
  return rows;
}

// The line is empty when the steps were cancelled. The seal is empty when the data could not be
// loaded, and run_shot then works it out itself.
struct RunAnswer {
  std::optional<GradeLine> line;
  std::optional<shots::Seal> seal;
};

// The run, on its own task: it never waits for the reply time.
RunAnswer run(const ShotStart& start, const ReplyAt& at, const sys::CancelToken& abort) {
  const SpentShot& shot = *start.shot;
  const Ready& ready = *shot.ready;
  auto full = load_full(ready);
  if (!full) return {GradeLine::failed("did_not_finish"), std::nullopt};
  const std::vector<std::size_t> positions =
      step_positions(full->visible, full->prepared->distinct_times.size(), shot.step);
  const auto reserve = grading_reserve(shot.estimate, shot.visible_symbols.size(), ready.size_bars);
  // Compared on the side that cannot overflow: the reserve is small, the distance to min() is not.
  const Clock::time_point step_deadline =
      at.deadline > Clock::time_point::min() + reserve ? at.deadline - reserve : at.deadline;
  std::optional<checks::Refused> refused;
  // A shot without a plan starts no rerun but still goes through the seal and finish below.
  const StepsEnd end =
      shot.plan ? run_steps(shot, *full, positions, step_deadline, abort, refused) : StepsEnd(steps::DidNotFinish{});
  if (refused && shot.journal) checks::keep_refused(*shot.journal, shot.params->run_id, "confirm", *refused);
  // Placed reruns always run fenced, so only the spend's own run can leave the sandbox.
  const shots::Seal seal = time_seal::shot_seal(start.caller, ready.seal_breaks, shot.sandboxed);
  std::vector<std::int64_t> step_times;
  // Built from the same positions as the rows, so time i belongs to row i.
  for (std::size_t p : positions) step_times.push_back(full->prepared->distinct_times[p]);
  const FinishInput input{shot, *full->dataset, step_times, seal.level == shots::SealLevel::sealed};
  return {finish(end, input), seal};
}

// Here retry asks write_graded for another try, while stop gives up for good.
enum class WriteEnd { done, retry, stop };

WriteEnd write_once(const ShotStart& start, const shots::Graded& record) {
  const SpentShot& shot = *start.shot;
  auto vault = vault::Vault::at(shot.ready->vault);
  if (!vault) return WriteEnd::retry;
  auto ledger = vault->shots();
  if (!ledger) return WriteEnd::retry;
  auto graded = ledger->grade(shot.params->idea_id, record, shots::now_ns());
  if (!graded) {
    const auto v = graded.error().variant();
    // Io and Busy may pass with time; another journal error would end the tries.
    return v == JournalError::Variant::Io || v == JournalError::Variant::Busy ? WriteEnd::retry : WriteEnd::stop;
  }
  // The confirm row is upkeep: a later read writes back any the chain lacks.
  auto ideas = vault::Vault::ideas(shot.project);
  auto shots = ledger->read();
  // The graded line is already in the chain, so the result of the restore is dropped and the write
  // still counts as done.
  if (ideas && shots) (void)ideas->restore(*shots, shots::now_ns());
  return WriteEnd::done;
}

// Writes until done, a lasting failure, or 300 s past the reply time; the
// shot's cancellation no longer matters here.
bool write_graded(const ShotStart& start, const shots::Graded& record) {
  // Held at the maximum instead of wrapping, since a wrapped limit would lie in the past and end
  // the tries after the first.
  const std::uint64_t until =
      start.reply_ns > UINT64_MAX - kWriteGraceNs ? UINT64_MAX : start.reply_ns + kWriteGraceNs;
  auto pause = std::chrono::nanoseconds(250ms);
  while (true) {
    WriteEnd end = WriteEnd::stop;
    try {
      end = write_once(start, record);
    } catch (...) {
      // An exception is taken as a lasting failure, so nothing is retried and none leaves the task
      // from here.
      return false;
    }
    if (end != WriteEnd::retry) return end == WriteEnd::done;
    const std::uint64_t now = shots::now_ns();
    if (now >= until) return false;
    // The pauses run 250 ms, 500 ms, 1 s, 2 s, 4 s and then 5 s, shortened near the limit.
    std::this_thread::sleep_for(std::min(pause, std::chrono::nanoseconds(until - now)));
    pause = std::min(pause * 2, std::chrono::nanoseconds(5s));
  }
}

}  // namespace

std::vector<std::size_t> step_positions(std::size_t visible_bars, std::size_t bars, std::uint64_t step) {
  std::vector<std::size_t> out;
  // Returning here also keeps visible_bars - 1 below from wrapping at 0.
  if (visible_bars == 0 || visible_bars >= bars) return out;
  const std::uint64_t s = std::max<std::uint64_t>(step, 1);
  out.push_back(visible_bars - 1);
  for (std::uint64_t p = visible_bars - 1 + s; p + 1 < bars; p += s) out.push_back(p);
  return out;
}

std::chrono::nanoseconds grading_reserve(std::chrono::nanoseconds estimate, std::size_t visible_symbols,
                                         std::uint64_t size_bars) {
  std::chrono::nanoseconds cost{0};
  if (visible_symbols >= 2) {
    const std::uint64_t cells =
        size_bars != 0 && visible_symbols > UINT64_MAX / size_bars ? UINT64_MAX : visible_symbols * size_bars;
    // Both products stop at the maximum instead of wrapping. Two symbols over 1,000 bars are 2,000
    // cells, or 14 ms.
    const std::uint64_t ns = cells > UINT64_MAX / 7'000 ? UINT64_MAX : cells * 7'000;
    // Half the signed range leaves room for the share of up to 5 s added below.
    cost = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(ns, INT64_MAX / 2)));
  }
  return std::min(estimate, cost + std::min<std::chrono::nanoseconds>(estimate / 12, 5s));
}

void run_shot(sys::BlockingPool& pool, const sys::CancelToken& cancel, const ShotStart& start,
              std::unique_ptr<shot_task::ShotGuard> guard) {
  const SpentShot& shot = *start.shot;
  const ReplyAt at = ReplyAt::of(start.reply_ns, !start.early_reply);
  // The task copies start, and with it a share of the shot, so it does not depend on the caller's
  // reference.
  auto work = reply_grid::Work<RunAnswer>::spawn(
      pool, [start, at](const sys::CancelToken& abort) { return run(start, at, abort); });

  std::optional<RunAnswer> answer;
  {
    auto stop = cancel.on_cancel([&work] { work.abort(); });
    auto joined = work.within(at.wait ? std::optional(at.deadline) : std::nullopt);
    if (joined && *joined) {
      answer = std::move(**joined);
    } else {
      // Past the reply deadline, aborted, or failed outright: the shot did not
      // finish, and says so rather than waiting to be reaped.
      answer = RunAnswer{GradeLine::failed("did_not_finish"), std::nullopt};
    }
    // Checked even when an answer is in hand: a cancellation before the reply time drops a
    // finished grade, and the line below reads cancelled.
    if (cancel.cancelled() || !at.wait_out(cancel)) answer.reset();
  }
  const GradeLine line = answer && answer->line ? *answer->line : GradeLine::failed("cancelled");
  const shots::Seal seal = answer && answer->seal
                               ? *answer->seal
                               : time_seal::shot_seal(start.caller, shot.ready->seal_breaks, shot.sandboxed);
  // If the write failed, the guard stays until this function is done, so the shot still counts as
  // live while the run winds down.
  if (write_graded(start, line.record(seal))) guard.reset();
  // A run cut off at the deadline may still be going. Waiting for it after the write keeps it from
  // delaying the line.
  work.stopped();
}

}  // namespace qv::confirm

namespace qv::shot {

void run_spent_shot(core::Engine& engine, confirm::ShotStart start, std::unique_ptr<shot_task::ShotGuard> guard) {
  // Captured by the task, so that the tracker counts it until the closure is gone.
  auto tracked = std::make_shared<sys::TaskTracker::Guard>(engine.shots->tasks.track());
  // A unique_ptr would make the closure move-only; the shared holder lets it be copied. The guard
  // is moved out when the task runs, so the closure is good for one call.
  auto held = std::make_shared<std::unique_ptr<shot_task::ShotGuard>>(std::move(guard));
  auto pool = engine.blocking;
  auto state = engine.shots;
  pool->spawn([tracked, held, pool, state, start = std::move(start)] {
    confirm::run_shot(*pool, state->cancel, start, std::move(*held));
  });
}

}  // namespace qv::shot
