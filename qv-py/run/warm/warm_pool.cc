#include "qv-py/run/warm/warm_pool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "qv-py/protocol/worker_request.h"
#include "qv-py/run/parent/sandbox_fence.h"
#include "qv-py/run/runtime/bytecode_tree.h"
#include "qv-py/run/worker_process.h"
#include "qv-py/sandbox/landlock.h"
#include "qv-py/sandbox/probe.h"
#include "qv-py/sandbox/worker_stage.h"
#include "qv-sys/os.h"
#include "qv-sys/os_error.h"

namespace qv::warm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Imports of numpy, pandas and pyarrow on a loaded machine take seconds.
constexpr auto kStartLimit = std::chrono::seconds(120);
constexpr auto kProbeLimit = std::chrono::seconds(30);
// Zygotes for hash seeds beside the unseeded ones: room for the replay and
// full runs of one check drawn ahead, one seed each, and for the further
// zygotes of the seed its cut runs share (as many in all as the unseeded
// runs have). And the seeds remembered as seen once or as expected many times.
constexpr std::size_t kSeededZygotes = 4;
constexpr std::size_t kSeedsSeen = 16;

// One zygote's place in the pool; `runs` counts the runs holding its zygote.
struct Slot {
  std::uint64_t id;
  sandbox::SandboxBackend backend;
  std::optional<std::uint32_t> seed;
  std::shared_ptr<ZygoteProcess> zygote;
  bool starting = false;
  std::uint64_t used = 0;
  std::shared_ptr<std::atomic<std::size_t>> runs = std::make_shared<std::atomic<std::size_t>>(0);
};

// A run's hold on a zygote, counted in its slot while it lasts.
class Lease {
 public:
  Lease(std::shared_ptr<ZygoteProcess> zygote, std::shared_ptr<std::atomic<std::size_t>> runs)
      : zygote_(std::move(zygote)), runs_(std::move(runs)) {
    runs_->fetch_add(1);
  }
  ~Lease() { runs_->fetch_sub(1); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ZygoteProcess* get() const { return zygote_.get(); }

 private:
  std::shared_ptr<ZygoteProcess> zygote_;
  std::shared_ptr<std::atomic<std::size_t>> runs_;
};

}  // namespace

// The engine holds its pool to the end: the engine ends with _Exit, and a
// zygote ends by itself once its control socket closes with the process.
struct Pool {
  explicit Pool(std::size_t unseeded) : unseeded(unseeded) {}
  const std::size_t unseeded;  // zygotes a backend keeps for unseeded runs
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Slot> slots;
  std::uint64_t next_id = 0;
  bool ended = false;
  std::vector<std::pair<sandbox::SandboxBackend, std::string>> failed;  // a start that failed stays failed
  std::deque<std::uint32_t> seen;
  std::deque<std::uint32_t> many;    // seeds that runs will ask for many times
  std::vector<std::uint32_t> ahead;  // drawn ahead, not yet given out
  std::optional<WarmFor> latest;     // the latest run that asked for a zygote, its seed cleared
  std::vector<std::string> said;
  std::uint64_t tick = 0;
};

namespace {

// Once per reason, the lock held.
void say(Pool& p, const std::string& reason) {
  if (std::find(p.said.begin(), p.said.end(), reason) != p.said.end()) return;
  p.said.push_back(reason);
  std::fprintf(stderr, "quorvel-engine: strategy runs start cold: %s\n", reason.c_str());
}

// Why no zygote can serve these runs, whatever the machine.
std::optional<std::string> settled_reason(const WarmFor& run, bool& quiet) {
  quiet = false;
  if (const char* setting = std::getenv(kWarmSetting); setting && std::string_view(setting) == "off")
    return std::string("warm start is off (") + kWarmSetting + "=off)";
  // Only the engine's own worker has a zygote to fork from (tests start others).
  if (run.command.args != std::vector<std::string>{"--worker"}) {
    quiet = true;
    return std::string("the worker is not the engine's own");
  }
  // Runs forked under bubblewrap share the zygote's folder, and only
  // Landlock keeps each to its own run folder there.
  if (run.backend.kind == sandbox::SandboxBackend::Kind::Bwrap && sandbox::landlock_abi() <= 0)
    return std::string("without Landlock, runs forked under bubblewrap would reach one another's folders");
  // A zygote's interpreter reads bytecode from one place for all its runs.
  const fs::path tree = runtime::pycache_prefix(run.runtime.folder(), "/");
  if (tree == fs::path("/") / "pycache")
    return std::string("the runtime has no bytecode tree built for its place, so each run compiles its own");
  return std::nullopt;
}

std::optional<std::string> start_failure(const Pool& p, const sandbox::SandboxBackend& backend) {
  for (const auto& [b, why] : p.failed)
    if (b == backend) return why;
  return std::nullopt;
}

Slot* find_id(Pool& p, std::uint64_t id) {
  for (Slot& s : p.slots)
    if (s.id == id) return &s;
  return nullptr;
}

std::shared_ptr<ZygoteProcess> lease(const Slot& s) {
  auto held = std::make_shared<Lease>(s.zygote, s.runs);
  return std::shared_ptr<ZygoteProcess>(held, held->get());
}

// One probe in `dir` forked from the zygote; what failed, if anything.
std::optional<std::string> probe_in(ZygoteProcess& zygote, const WarmFor& run, const fs::path& dir) {
  sandbox::FenceInputs in = parent::fence_inputs(run.command, run.runtime, (dir / "run" / "pycache").string());
  in.modules_dir = (dir / "modules").string();
  in.run_dir = (dir / "run").string();
  in.probe = true;
  auto fenced = sandbox::fence_command(in, run.backend);
  if (!fenced) return fenced.error();
  protocol::WorkerRequest request = sandbox::probe_request(dir, fenced->request);
  request.check_seed = run.seed;  // the seed of every run this zygote forks
  const std::string line = protocol::encode_line(request);
  parent::Command command{{}, {}, fenced->env, fenced->cwd, std::nullopt};
  auto worker = parent::WorkerProcess::fork(zygote, command, std::nullopt);
  if (!worker) return worker.error();
  const auto ending = (*worker)->write_and_wait(line, Clock::now() + kProbeLimit, sys::CancelToken(), [] {});
  const std::optional<int> status = (*worker)->end();
  const auto grace = Clock::now() + std::chrono::seconds(2);
  (*worker)->out_drain().finish(grace);
  (*worker)->err_drain().finish(grace);
  if (ending != parent::Ending::exited || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string said = (*worker)->err_tail()->text();
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return "the probe forked from the zygote failed" + (said.empty() ? std::string() : ": " + said);
  }
  if ((*worker)->out_tail()->text().find(sandbox::kProbeMetadataHidden) == std::string::npos)
    return std::string("a run forked from the zygote could see files outside its fence");
  return std::nullopt;
}

// The self-test of the warm road: a warm run is confined exactly as a cold
// one, and its own view of the file system hides every other file.
std::optional<std::string> probe_forked(ZygoteProcess& zygote, const WarmFor& run) {
  std::string pattern = (zygote.base() / "qv-probe-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return sys::failure_text("make the probe's folder", errno);
  const fs::path dir = pattern;
  std::error_code ec;
  fs::create_directory(dir / "modules", ec);
  if (!ec) fs::create_directory(dir / "run", ec);
  std::optional<std::string> failure = ec ? std::optional<std::string>("make the probe's folder: " + ec.message())
                                          : probe_in(zygote, run, dir);
  fs::remove_all(dir, ec);
  return failure;
}

std::expected<std::shared_ptr<ZygoteProcess>, std::string> start_zygote(const WarmFor& run) {
  auto base = rundir::TempRunDir::create_in(sys::os().temp_folder());
  if (!base) return std::unexpected(base.error().message);
  const fs::path where = base->path();
  const std::string pycache = runtime::pycache_prefix(run.runtime.folder(), where).string();
  sandbox::FenceInputs in = parent::fence_inputs({run.command.program, {"--worker-zygote"}}, run.runtime, pycache);
  in.modules_dir = where.string();
  in.run_dir = where.string();
  auto fenced = sandbox::fence_command(in, run.backend);
  if (!fenced) return std::unexpected(fenced.error());
  protocol::ZygoteStart start;
  start.python_executable = run.runtime.executable.string();
  start.hash_seed = run.seed;
  for (const fs::path& site : run.runtime.site_dirs) start.site_dirs.push_back(site.string());
  auto zygote = ZygoteProcess::start(*fenced, std::move(start), std::move(*base),
                                     run.backend.kind == sandbox::SandboxBackend::Kind::Bwrap, kStartLimit);
  if (!zygote) return std::unexpected(zygote.error());
  if (auto failed = probe_forked(**zygote, run)) return std::unexpected(*failed);
  return std::shared_ptr<ZygoteProcess>(std::move(*zygote));
}

// Once the lock is held again after slot `id`'s start: the zygote in its
// slot, or the failure kept for its backend. What is left over, a zygote whose
// slot went meanwhile, the caller ends once it let go of the lock.
std::shared_ptr<ZygoteProcess> settle(Pool& p, std::uint64_t id, const sandbox::SandboxBackend& backend,
                                      std::expected<std::shared_ptr<ZygoteProcess>, std::string> started) {
  Slot* slot = find_id(p, id);
  p.changed.notify_all();
  if (!started) {
    if (!start_failure(p, backend)) p.failed.emplace_back(backend, started.error());
    if (slot) p.slots.erase(p.slots.begin() + (slot - p.slots.data()));
    say(p, started.error());
    return nullptr;
  }
  if (!slot) return *started;
  slot->starting = false;
  slot->zygote = *started;
  slot->runs = std::make_shared<std::atomic<std::size_t>>(0);
  return nullptr;
}

// Slot `id`'s zygote is about to start (the lock held): its old one goes.
void mark_starting(Pool& p, std::uint64_t id) {
  Slot* slot = find_id(p, id);
  slot->starting = true;
  slot->zygote.reset();
}

// Marks slot `id` starting (the lock held) and starts its zygote on a thread
// of its own, beside the runs.
void start_beside(const std::shared_ptr<Pool>& pool, std::uint64_t id, const WarmFor& run) {
  mark_starting(*pool, id);
  std::thread([pool, id, run] {
    auto started = start_zygote(run);
    std::shared_ptr<ZygoteProcess> left;
    std::lock_guard hold(pool->lock);
    left = settle(*pool, id, run.backend, std::move(started));
  }).detach();
}

// Starts slot `id`'s zygote on this thread, the lock let go meanwhile.
void start_here(Pool& p, std::unique_lock<std::mutex>& hold, std::uint64_t id, const WarmFor& run) {
  mark_starting(p, id);
  hold.unlock();
  auto started = start_zygote(run);
  hold.lock();
  if (auto left = settle(p, id, run.backend, std::move(started))) {
    hold.unlock();
    left.reset();
    hold.lock();
  }
}

// Whether the slot's zygotes are of the run's backend and seed (none: the unseeded ones).
bool serves(const Slot& s, const WarmFor& run) { return s.backend == run.backend && s.seed == run.seed; }

std::size_t kept_for(const Pool& p, const WarmFor& run) {
  return static_cast<std::size_t>(
      std::count_if(p.slots.begin(), p.slots.end(), [&](const Slot& s) { return serves(s, run); }));
}

// A run's zygote, out of `wanted` for its backend and seed: of the live ones,
// the one serving the fewest runs (the least lately given out of those).
// Slots without a live zygote start theirs beside the runs; where none lives,
// all start side by side, the first on this thread, and the run waits for
// them.
std::shared_ptr<ZygoteProcess> zygote_of(const std::shared_ptr<Pool>& pool, std::unique_lock<std::mutex>& hold,
                                         const WarmFor& run, std::size_t wanted) {
  Pool& p = *pool;
  // A new slot counts as lately used: eviction takes older ones first.
  for (std::size_t kept = kept_for(p, run); kept < wanted; ++kept)
    p.slots.push_back(Slot{++p.next_id, run.backend, run.seed, nullptr, false, ++p.tick});
  for (;;) {
    if (p.ended || start_failure(p, run.backend)) return nullptr;
    Slot* best = nullptr;
    bool starting = false;
    std::vector<std::uint64_t> idle;
    for (Slot& s : p.slots) {
      if (!serves(s, run)) continue;
      if (s.starting) {
        starting = true;
      } else if (s.zygote && s.zygote->alive()) {
        const std::size_t runs = s.runs->load(), fewest = best ? best->runs->load() : 0;
        if (!best || runs < fewest || (runs == fewest && s.used < best->used)) best = &s;
      } else {
        idle.push_back(s.id);
      }
    }
    if (idle.empty() && !best && !starting) return nullptr;
    const bool waits = !best && !starting;  // the first start is this run's own
    for (std::size_t i = waits ? 1 : 0; i < idle.size(); ++i) start_beside(pool, idle[i], run);
    if (best) {
      best->used = ++p.tick;
      return lease(*best);
    }
    if (!waits) {
      p.changed.wait(hold);
      continue;
    }
    start_here(p, hold, idle.front(), run);
    // The first run waits for all the zygotes of its backend and seed, as
    // for one alone, unless a start failed.
    const auto starting_here = [&](const Slot& s) { return serves(s, run) && s.starting; };
    p.changed.wait(hold, [&] {
      return start_failure(p, run.backend) || std::none_of(p.slots.begin(), p.slots.end(), starting_here);
    });
  }
}

// Makes room for `room` more zygotes of seed `keep`: the least used idle
// ones of other seeds go. A seed expected many times has as many as the
// unseeded runs, the others one each.
void evict_seeded(Pool& p, std::size_t room, std::uint32_t keep) {
  const std::size_t bound = kSeededZygotes - 1 + p.unseeded;
  for (;;) {
    std::vector<Slot>::iterator oldest = p.slots.end();
    std::size_t seeded = 0;
    for (auto it = p.slots.begin(); it != p.slots.end(); ++it) {
      if (!it->seed) continue;
      ++seeded;
      if (*it->seed != keep && !it->starting && (oldest == p.slots.end() || it->used < oldest->used)) oldest = it;
    }
    if (seeded + room <= bound || oldest == p.slots.end()) return;
    p.slots.erase(oldest);
  }
}

bool among(const std::deque<std::uint32_t>& seeds, std::uint32_t seed) {
  return std::find(seeds.begin(), seeds.end(), seed) != seeds.end();
}

// Once the lock is held: `seed` joins the last few of `seeds`.
void remember(std::deque<std::uint32_t>& seeds, std::uint32_t seed) {
  if (among(seeds, seed)) return;
  seeds.push_back(seed);
  if (seeds.size() > kSeedsSeen) seeds.pop_front();
}

void remember_seed(Pool& p, std::uint32_t seed) { remember(p.seen, seed); }

}  // namespace

std::size_t zygotes_for_workers(std::size_t workers) { return std::clamp<std::size_t>((workers + 3) / 4, 1, 4); }

WarmPool::WarmPool(std::size_t unseeded) : pool_(std::make_shared<Pool>(std::max<std::size_t>(unseeded, 1))) {}

WarmPool::~WarmPool() { end_all(); }

std::shared_ptr<ZygoteProcess> WarmPool::zygote_for(const WarmFor& run) {
  Pool& p = *pool_;
  bool quiet = false;
  const std::optional<std::string> settled = settled_reason(run, quiet);
  std::unique_lock hold(p.lock);
  if (settled) {
    if (!quiet) say(p, *settled);
    return nullptr;
  }
  if (p.ended || start_failure(p, run.backend)) return nullptr;
  p.latest = run;
  p.latest->seed.reset();
  if (!run.seed) return zygote_of(pool_, hold, run, p.unseeded);
  const std::size_t kept = kept_for(p, run);
  // A seed is mostly asked for once: its zygote pays only from the second run.
  if (kept == 0 && !among(p.seen, *run.seed)) {
    remember_seed(p, *run.seed);
    return nullptr;
  }
  const std::size_t wanted = among(p.many, *run.seed) ? p.unseeded : 1;
  if (kept < wanted) evict_seeded(p, wanted - kept, *run.seed);
  return zygote_of(pool_, hold, run, wanted);
}

void WarmPool::expect_seed(std::uint32_t seed) {
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  remember_seed(p, seed);
  remember(p.many, seed);
}

bool WarmPool::keep_ahead(const std::vector<std::uint32_t>& seeds) {
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  if (!p.latest) return false;
  p.ahead = seeds;
  for (std::uint32_t seed : seeds) remember_seed(p, seed);
  return true;
}

void WarmPool::start_seeded(const std::vector<std::uint32_t>& seeds) {
  std::optional<WarmFor> like;
  {
    std::lock_guard hold(pool_->lock);
    like = pool_->latest;
  }
  if (!like) return;
  std::vector<std::thread> starts;
  for (std::uint32_t seed : seeds) {
    WarmFor run = *like;
    run.seed = seed;
    starts.emplace_back([this, run = std::move(run)] { (void)zygote_for(run); });
  }
  for (std::thread& t : starts) t.join();
}

std::vector<std::uint32_t> WarmPool::take_ahead(std::size_t k) {
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  if (p.ahead.size() < k) return {};
  std::vector<std::uint32_t> taken(p.ahead.begin(), p.ahead.begin() + static_cast<std::ptrdiff_t>(k));
  p.ahead.erase(p.ahead.begin(), p.ahead.begin() + static_cast<std::ptrdiff_t>(k));
  return taken;
}

std::size_t WarmPool::kept_ahead() const {
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  return p.ahead.size();
}

void WarmPool::lost(const std::shared_ptr<ZygoteProcess>& zygote, const std::string& why) {
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  for (Slot& s : p.slots) {
    if (s.zygote != zygote) continue;
    s.zygote.reset();
    if (zygote->alive() && !start_failure(p, s.backend)) {
      p.failed.emplace_back(s.backend, why);
      say(p, why);
    }
  }
}

std::optional<std::string> WarmPool::cold_reason(const WarmFor& run) {
  WarmFor unseeded = run;
  unseeded.seed.reset();
  if (zygote_for(unseeded)) return std::nullopt;
  bool quiet = false;
  if (auto settled = settled_reason(unseeded, quiet)) return settled;
  Pool& p = *pool_;
  std::lock_guard hold(p.lock);
  return start_failure(p, run.backend).value_or("no start-up process could be had");
}

void WarmPool::end_all() {
  Pool& p = *pool_;
  std::vector<Slot> ending;
  {
    std::lock_guard hold(p.lock);
    p.ended = true;
    ending.swap(p.slots);
    p.changed.notify_all();
  }
  ending.clear();
}

}  // namespace qv::warm
