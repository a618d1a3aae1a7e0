/*
 * Runs one strategy in a Python worker process and turns what the worker leaves behind into a
 * RunOutput or a RunError. The run_strategy functions differ in fence, place and audit tap and
 * meet in the long run_inner, which hands the work to attempt. There the inputs are settled first,
 * then the folders and the request, then the worker is forked from a zygote or started cold, and
 * its weights are copied out only after a clean exit and a good answer. Where a zygote's end took
 * the run with it, run_inner tries once more, cold, in the time left.
 */
#include "qv-py/run/parent/run_strategy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "qv-py/fs/beneath_read.h"
#include "qv-py/run/input/loaded_data.h"
#include "qv-py/run/input/table_file.h"
#include "qv-py/run/output_folder.h"
#include "qv-py/run/parent/run_inputs.h"
#include "qv-py/run/parent/sandbox_fence.h"
#include "qv-py/run/parent/worker_outcome.h"
#include "qv-py/run/run_caps.h"
#include "qv-py/run/worker_process.h"
#include "qv-py/protocol/worker_answer.h"
#include "qv-py/run/rundir/temp_run_dir.h"
#include "qv-py/run/runtime/bytecode_tree.h"
#include "qv-py/run/warm/warm_pool.h"
#include "qv-py/sandbox/module_copy.h"
#include "qv-sys/os.h"

// POSIX leaves it to the program to declare this list. An unfenced run's environment is filtered
// from it.
extern char** environ;

namespace qv::parent {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps apart the names of runs that one process starts in the same millisecond; it is atomic so
// that runs on several threads get different numbers.
std::atomic<std::uint64_t> g_run_counter{0};

// After the worker ended, its output drains get this long.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// The time between two progress messages while user code runs.
constexpr auto kStillRunningEvery = std::chrono::milliseconds(15'000);

// Cuts off fractions, so 1.9 ms becomes 1. It serves the text of time-out errors; deadlines keep
// the full nanoseconds.
std::uint64_t timeout_ms(std::chrono::nanoseconds t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count());
}

// A placed run's weights go to its placement folder, any other run's to the
// project's cache folder.
std::expected<sys::Fd, RunError> output_folder(const std::optional<RunPlace>& place, const RunSpec& spec) {
  if (!place) return open_cache(spec.root, spec.cache_dir);
  // With these flags the open fails if the last part of the path is a symbolic link or not a
  // folder. From then on the descriptor stands for that folder, even if the path is later renamed.
  sys::Fd fd(::open(place->folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(RunError::io("open the run folder base", errno));
  return fd;
}

// The worker forked from the zygote, or null where it gives none and the run
// starts cold. A file the worker reads itself is opened here as the worker
// would open it: the zygote's view holds no project folder.
std::unique_ptr<WorkerProcess> fork_warm(warm::WarmPool& pool, const std::shared_ptr<warm::ZygoteProcess>& zygote,
                                         const Command& cmd, const protocol::WorkerRequest& request) {
  // Stays empty when the request names a loaded table, since the worker then needs no file from
  // the project.
  sys::Fd data;
  if (!request.loaded_table) {
    auto opened = beneath::open_read(request.root, request.data_path);
    if (!opened) return nullptr;  // a cold worker tells why
    data = std::move(opened->file);
  }
  // Only the bare descriptor number is handed over, and data closes it when this function returns,
  // so the worker must have its copy by the time fork returns.
  auto forked = WorkerProcess::fork(*zygote, cmd, data ? std::optional<int>(data.get()) : std::nullopt);
  if (forked) return std::move(*forked);
  // The pool is told which zygote failed and with what error, and the null result then sends the
  // caller to a cold start.
  pool.lost(zygote, forked.error());
  return nullptr;
}

}  // namespace

// Joins time, process id and counter, as in py-run-1700000000000-4321-0. A clock set before 1970
// counts as 0, which keeps a minus sign out of the name.
std::string next_run_stem() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys::os().wall_clock().time_since_epoch()).count();
  return "py-run-" + std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_run_counter.fetch_add(1));
}

// Hands both values on unchanged. attempt takes its backend and place from here, not from its own
// parameters, so a change here reaches the whole run.
EffectiveFence effective_fence(const std::optional<sandbox::SandboxBackend>& backend,
                               const std::optional<RunPlace>& place) {
  return EffectiveFence{backend, place};
}

// The seed has to travel in the spec because it is also part of what a zygote is chosen by; a flag
// among the arguments would miss that. The parameter replaces the spec's own seed even when it is
// empty.
std::expected<RunSpec, RunError> placed_spec(const RunSpec& spec, const protocol::WorkerCommand& command,
                                             std::optional<std::uint32_t> check_seed) {
  for (const std::string& arg : command.args)
    if (arg == "--check-run")
      return std::unexpected(
          RunError::invalid_input("pass a check run's seed as check_seed, not --check-run in the args or in the spec"));
  RunSpec placed = spec;
  placed.check_seed = check_seed;
  return placed;
}

// Without a place the weights go to the project's cache folder. progress is called without a test
// further down, so it must hold a function.
std::expected<RunOutput, RunError> run_strategy(const std::optional<sandbox::SandboxBackend>& backend,
                                                const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                                const RunSpec& spec, const sys::CancelToken& token,
                                                const Progress& progress) {
  return run_inner(backend, std::nullopt, progress, nullptr, command, runtime, spec, token);
}

// The backend is not optional here, so a placed run started this way is a fenced one.
std::expected<RunOutput, RunError> run_strategy_placed(const RunPlace& place, const sandbox::SandboxBackend& backend,
                                                       const protocol::WorkerCommand& command,
                                                       const runtime::PythonRuntime& runtime, const RunSpec& spec,
                                                       const sys::CancelToken& token,
                                                       std::optional<std::uint32_t> check_seed,
                                                       const Progress& progress, AuditTap* tap) {
  std::error_code ec;
  // The folder must already exist, as it is not made here. The error_code form turns a failed
  // lookup into "not a folder" instead of an exception.
  if (place.folder.empty() || !place.folder.is_absolute() || !std::filesystem::is_directory(place.folder, ec))
    return std::unexpected(RunError::invalid_input("the run folder base " + place.folder.string() +
                                                   " is not an existing absolute folder"));
  auto placed = placed_spec(spec, command, check_seed);
  if (!placed) return std::unexpected(placed.error());
  // Stands in for an empty progress, which could not be called.
  const Progress silent = [](std::string_view) {};
  return run_inner(backend, place, progress ? progress : silent, tap, command, runtime, *placed, token);
}

std::expected<RunOutput, RunError> run_inner(const std::optional<sandbox::SandboxBackend>& backend, AuditTap* tap,
                                             const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                             const RunSpec& spec, const sys::CancelToken& token,
                                             const Progress& progress) {
  return run_inner(backend, std::nullopt, progress, tap, command, runtime, spec, token);
}

// The tap lives outside the run, so the channel comes back with a failed result too. It is empty
// if the run ended before a channel was made, for example on a bad input.
AuditedRun run_strategy_audited(const std::optional<sandbox::SandboxBackend>& backend,
                                const std::optional<RunPlace>& place, const Progress& progress,
                                const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime,
                                const RunSpec& spec, const sys::CancelToken& token) {
  AuditTap tap;
  auto result = run_inner(backend, place, progress, &tap, command, runtime, spec, token);
  return AuditedRun{std::move(result), std::move(tap.channel)};
}

namespace {

// One try of a run; `zygote_lost` when its warm worker's start-up process
// (or the leader it forked) ended under it without a word, so that nothing
// of the run is known.
struct Attempt {
  // Both constructors convert implicitly, so attempt can return a plain error or a RunOutput; only
  // the places that lost a zygote spell out the flag.
  Attempt(std::unexpected<RunError> error, bool lost = false) : result(std::move(error)), zygote_lost(lost) {}
  Attempt(RunOutput output) : result(std::move(output)) {}
  std::expected<RunOutput, RunError> result;
  bool zygote_lost = false;
};

Attempt attempt(const std::optional<sandbox::SandboxBackend>& given_backend,
                const std::optional<RunPlace>& given_place, const Progress& progress, AuditTap* tap,
                const protocol::WorkerCommand& command, const runtime::PythonRuntime& runtime, const RunSpec& spec,
                const sys::CancelToken& token, bool may_fork) {
  const auto [backend, place] = effective_fence(given_backend, given_place);
  const bool fenced = backend.has_value();
  if (fenced) {
    // Only a fenced run asks this of its project folder, and it does so before the general input
    // checks, so this error wins when both would fail.
    if (auto wide = sandbox::check_root(spec.root); !wide) return std::unexpected(RunError::invalid_input(wide.error().message));
  }
  if (auto ok = check_inputs(spec); !ok) return std::unexpected(ok.error());
  // The strategy is read once. The same bytes go to the fence's folders and into the request, so
  // an edit to the file during the run does not reach the worker.
  auto source = read_source(spec);
  if (!source) return std::unexpected(source.error());
  // The engine's reading of the data is what the strategy receives; only
  // Arrow IPC files, which the loader does not read, go to the worker as they are.
  std::shared_ptr<arrow::Buffer> data_file;
  std::string fingerprint;
  // Each branch sets the fingerprint, but only the engine's own reading sets data_file. Whether
  // that is null later decides if a table is written for the worker.
  if (input::worker_reads(spec.data_path)) {
    auto sha = data_fingerprint(spec);
    if (!sha) return std::unexpected(sha.error());
    fingerprint = std::move(*sha);
  } else {
    auto loaded = input::load_data(spec);
    if (!loaded) return std::unexpected(loaded.error());
    fingerprint = std::move(loaded->sha256);
    data_file = std::move(loaded->file);
  }

  // Opened before any worker starts, so an output folder that cannot be used fails at once and not
  // after the strategy has run.
  auto out_dir = output_folder(place, spec);
  if (!out_dir) return std::unexpected(out_dir.error());

  std::optional<Fence> fence;
  std::shared_ptr<warm::ZygoteProcess> zygote;  // a fenced run forks from it where it can
  if (fenced) {
    const std::filesystem::path base = place ? place->folder : sys::os().temp_folder();
    // Comes before the zygote lookup, because the probed backend is part of what a zygote is
    // chosen by.
    auto probed = probed_backend(*backend, base, command, runtime);
    if (!probed) return std::unexpected(probed.error());
    // A placement's further read paths are not in any zygote's view.
    if (may_fork && spec.warm && (!place || place->further.empty()))
      zygote = spec.warm->zygote_for({*probed, spec.check_seed, command, runtime});
    // A warm worker sees only what its zygote's view holds, so its folders are made where the
    // zygote says. The source must still be whole here; it is moved into the request further down.
    auto made = fence_folders(*probed, zygote ? zygote->folder_for(base) : base, spec, *source);
    if (!made) return std::unexpected(made.error());
    fence.emplace(std::move(*made));
  }

  const std::string stem = next_run_stem();
  const std::string weights_name = stem + ".weights.arrow";
  const std::string result_name = stem + ".result.json";
  // Where the finished weights will be: under the placement folder, or relative to the project for
  // a run in the cache. The worker itself writes to the run folder, and the file is copied here at
  // the end.
  const std::string weights_path =
      ((place ? place->folder : std::filesystem::path(spec.cache_dir)) / weights_name).string();

  // From here on exactly one of fence and own_run_dir is set, and the choice of run folder below
  // relies on that.
  std::optional<rundir::TempRunDir> own_run_dir;
  if (!fence) {
    auto made = place ? rundir::TempRunDir::create_in(place->folder) : rundir::TempRunDir::create();
    if (!made) return std::unexpected(made.error());
    own_run_dir.emplace(std::move(*made));
  }
  const std::filesystem::path run_folder = fence ? fence->run_path : own_run_dir->path();
  // Opened before user code can run. The table, the result and the weights are reached through
  // this descriptor, whatever happens to the path in the meantime.
  sys::Fd run_fd(::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (run_fd.get() < 0) return std::unexpected(RunError::io("open the run folder", errno));

  const std::string run_path = run_folder.string();
  const std::string pycache = runtime::pycache_prefix(runtime.folder(), run_folder).string();
  // A fenced worker imports from the copied modules, an unfenced one straight from the project.
  const std::string code_root = fence ? fence->modules_path.string() : spec.root;
  protocol::WorkerRequest request = row_request(spec, runtime, std::move(*source), code_root,
                                                (run_folder / weights_name).string(),
                                                (run_folder / result_name).string(), pycache);
  request.data_sha256 = fingerprint;
  request.limits = run_caps();
  request.limits->bubblewrap = fence && fence->backend.kind == sandbox::SandboxBackend::Kind::Bwrap;
  if (data_file) {
    const std::string table_name = stem + ".data.arrow";
    if (auto written = input::write_table_file(run_fd.get(), table_name, *data_file); !written)
      return std::unexpected(written.error());
    // Gives up this run's hold on the table before the long wait, since the worker reads the
    // written file.
    data_file.reset();
    request.loaded_table = (run_folder / table_name).string();
  }

  // A fresh audit channel replaces the tap's old one; one that cannot be
  // made leaves the tap as it was and the run goes on without it.
  if (tap) {
    if (auto channel = AuditChannel::make(run_path)) {
      tap->channel = std::move(*channel);
      request.audit = protocol::AuditConfig{tap->channel->key_text(), kAuditFd};
    }
  }

  Command cmd;
  // The fence supplies the program, arguments, environment and working folder, and also a part of
  // the request, so this has to come before the request is encoded.
  if (fence) {
    auto fenced_cmd = fenced_command(*fence, command, runtime, spec, pycache, place ? place->further : std::vector<std::string>{});
    if (!fenced_cmd) return std::unexpected(fenced_cmd.error());
    request.sandbox = fenced_cmd->request;
    cmd = Command{std::move(fenced_cmd->program), std::move(fenced_cmd->args), std::move(fenced_cmd->env),
                  std::move(fenced_cmd->cwd), std::nullopt, fenced_cmd->keeps_mount_right};
  } else {
    cmd = Command{command.program, command.args, unfenced_env(environ, runtime, pycache, run_path), spec.root,
                  std::nullopt};
  }
  // Tests the request and not the tap, because a tap can still hold the channel of an earlier try
  // when no new one could be made.
  if (request.audit) cmd.audit_fd = tap->channel->write_fd();
  // Encoded only now that the sandbox, audit and table fields are settled; a later change to
  // request would not reach the worker.
  const std::string line = protocol::encode_line(request);

  progress("starting Python worker");
  // Taken before the fork or spawn, so starting the worker counts against the time-out.
  const auto started = Clock::now();
  std::unique_ptr<WorkerProcess> forked = zygote ? fork_warm(*spec.warm, zygote, cmd, request) : nullptr;
  // After a cold start the zygote is forgotten, so that a set zygote below means this run was
  // forked from it.
  if (!forked) zygote.reset();
  // Whether the run's zygote has gone: the run went with it.
  const auto lost_with = [](const std::shared_ptr<warm::ZygoteProcess>& z) { return z && !z->alive(); };
  auto worker = forked ? std::expected<std::unique_ptr<WorkerProcess>, int>(std::move(forked)) : WorkerProcess::spawn(cmd);
  if (!worker) return std::unexpected(RunError::io("spawn " + cmd.program, worker.error()));
  // While the engine kept its write end open, a reader of the channel would not see the end of the
  // data when the worker exits.
  if (request.audit) tap->channel->close_write();  // the worker holds its own copy

  // The request line is written under the same time-out and cancellation as
  // the rest of the run, so a worker that neither reads nor exits cannot hang it.
  const auto deadline = started + spec.timeout;
  // A strategy that runs long still shows it is alive, so the agent's
  // client does not end a call that only looks idle.
  const Ticker still_running{kStillRunningEvery, [&] {
                               const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
                               progress(fmt::format("running user code: {} s so far", s.count()));
                             }};
  // The wait can end by exit, deadline, cancellation, a passed limit, a held worker or a failed
  // wait; the switch below sorts these out.
  Ending ending = (*worker)->write_and_wait(
      line, deadline, token, [&] { progress("running user code"); }, still_running, Watch{*request.limits, run_folder});
  std::optional<int> status = (*worker)->end();
  // One point in time serves both drains, so together they get two seconds and not two each. The
  // tails are read after that, or the last output could be missing.
  const auto grace = Clock::now() + kDrainGrace;
  (*worker)->out_drain().finish(grace);
  (*worker)->err_drain().finish(grace);
  std::string out = (*worker)->out_tail()->text();
  std::string err = (*worker)->err_tail()->text();
  const double wall_ms = std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - started).count());

  // The ending is judged before the exit status, because a worker stopped for a time-out or a
  // limit would otherwise look like a crash.
  switch (ending) {
    case Ending::cancelled: return std::unexpected(RunError::cancelled());
    case Ending::timed_out: return std::unexpected(RunError::timeout(timeout_ms(spec.timeout), out, err));
    // A warm run's leader ended without a word: with its zygote, or killed.
    case Ending::wait_failed:
      // Only a run that was forked asks for a second try; for a cold one this is a plain I/O
      // error.
      return Attempt{std::unexpected(RunError::io("wait for worker", ECHILD)), zygote != nullptr};
    case Ending::over_limit: {
      const OverLimit& over = *(*worker)->over_limit();
      return std::unexpected(RunError::resource_limit(over.limit, over.cap, out, err));
    }
    case Ending::held: return std::unexpected(held_worker(*(*worker)->held(), out, err));
    case Ending::exited: break;
  }
  // A zygote's end kills all its runs, the worker at times before its leader
  // can see the zygote go.
  if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL && lost_with(zygote))
    return Attempt{std::unexpected(crashed(status, out, err)), true};

  // Stays empty for a bad exit and for a result that cannot be read, so both are explained in the
  // same place below.
  std::optional<std::string> text;
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
    if (auto read = read_result(run_fd.get(), result_name)) text = std::move(*read);
  }
  if (!text) {
    // The narrower explanations come first, since crashed accepts any status. An exit code of 67,
    // for instance, has to be reported as a refused sandbox and not as a plain exit.
    if (auto refused = sandbox_refusal(status, err)) return std::unexpected(*refused);
    if (auto short_of = out_of_disk(status, request.limits->disk, request.limits->bubblewrap, run_folder, out, err))
      return std::unexpected(*short_of);
    return std::unexpected(crashed(status, out, err));
  }
  auto answer = protocol::decode_answer(*text);
  if (!answer) return std::unexpected(RunError::internal(answer.error().message(), "", err));
  // A zero exit does not yet mean success: an exception in the strategy also arrives as a readable
  // answer. The fence is passed on because the sandbox hint depends on it.
  if (auto* failed = std::get_if<protocol::WorkerErr>(&*answer))
    return std::unexpected(map_worker_err(*failed, spec.file, out, err, fenced));
  const auto& ok = std::get<protocol::WorkerOk>(*answer);

  // The output folder gets its file only here, after a good answer, so a strategy that failed
  // leaves no weights there.
  if (auto copied = copy_weights(run_fd.get(), out_dir->get(), weights_name, weights_path); !copied)
    return std::unexpected(copied.error());
  progress("reading weights");
  // Reads the copy and not the worker's file, so the counts checked below belong to the file the
  // caller receives.
  auto preview = weights::read_preview(out_dir->get(), weights_name, spec.preview_rows);
  if (!preview) {
    // The reader knows nothing of the worker's output, so it is added to the error here.
    preview.error().stdout_text = out;
    preview.error().stderr_text = err;
    return std::unexpected(preview.error());
  }
  // The worker's counts must match the copied file. If it reported 100 rows and the file has 99,
  // the copy is deleted and the run fails.
  if (preview->column_count != ok.columns.size() || preview->row_count != ok.rows) {
    ::unlinkat(out_dir->get(), weights_name.c_str(), 0);
    return std::unexpected(RunError::bad_output("the weights file changed after the strategy returned", out, err));
  }
  // Only the project's cache folder is swept; a placement folder is left to its caller.
  if (!place) sweep_cache(out_dir->get(), weights_name);

  RunOutput result;
  result.weights_path = weights_path;
  // Has to be worked out before the next line moves the preview away. It is true when the file has
  // more columns than the preview lists.
  result.columns_truncated = preview->column_count > preview->columns.size();
  result.weights = std::move(*preview);
  result.input_rows = ok.input_rows;
  result.python_ms = ok.python_ms;
  result.wall_ms = wall_ms;
  result.stdout_text = std::move(out);
  result.stderr_text = std::move(err);
  if (fence) {
    if (auto name = sandbox::backend_name(fence->backend)) result.fence = std::string(*name);
  }
  return result;
}

}  // namespace

std::expected<RunOutput, RunError> run_inner(const std::optional<sandbox::SandboxBackend>& backend,
                                             const std::optional<RunPlace>& place, const Progress& progress,
                                             AuditTap* tap, const protocol::WorkerCommand& command,
                                             const runtime::PythonRuntime& runtime, const RunSpec& spec,
                                             const sys::CancelToken& token) {
  // Started before the first try, so all the time that try used, its preparation included, is
  // taken off the second.
  const auto started = Clock::now();
  Attempt first = attempt(backend, place, progress, tap, command, runtime, spec, token, true);
  if (!first.zygote_lost) return std::move(first.result);
  // The zygote died (killed, or out of memory) and took the run with it:
  // the run starts once more, cold, in what is left of its time.
  std::fputs("quorvel-engine: a warm start-up process ended during a run; the run starts again cold\n", stderr);
  progress("the warm start-up process ended; starting the run again cold");
  // With a time-out of 60 s and a zygote lost after 20 s, the second try gets 40 s.
  RunSpec again = spec;
  again.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(spec.timeout - (Clock::now() - started));
  // With no time left there is no second try, and the error names the full time-out the caller
  // asked for.
  if (again.timeout <= std::chrono::nanoseconds(0))
    return std::unexpected(RunError::timeout(timeout_ms(spec.timeout), "", ""));
  // With forking off, zygote stays null and the second try cannot report one lost, so a run is
  // tried at most twice.
  return std::move(attempt(backend, place, progress, tap, command, runtime, again, token, false).result);
}

}  // namespace qv::parent
