// strategy-run: one strategy run end to end through the engine side, timed
// at each hand-over; prints one JSON object. Driven by strategy_run_bench.py.
//
//   strategy-run WORKER RUNTIME_DIR PROJECT FILE ENTRY DATA [--no-bytecode-tree]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qv-py/run/parent/run_strategy.h"
#include "qv-py/run/runtime/probe.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: strategy-run WORKER RUNTIME_DIR PROJECT FILE ENTRY DATA [--no-bytecode-tree]\n");
    return 2;
  }
  // The interpreter is taken from RUNTIME_DIR and probed before t0 is set, so the probe's cost is
  // in none of the printed times.
  auto probed = qv::runtime::probe_runtime(fs::path(argv[2]) / "bin/python3.11", qv::sys::CancelToken());
  if (!probed) {
    std::fprintf(stderr, "probe: %s\n", probed.error().c_str());
    return 1;
  }
  qv::runtime::PythonRuntime runtime = *probed;
  fs::path fake;
  // The flag counts only as the seventh argument; any other word there is ignored and the run goes
  // on with the bytecode tree.
  if (argc > 7 && std::string(argv[7]) == "--no-bytecode-tree") {
    // An interpreter path whose runtime folder has no bytecode tree: every
    // module is compiled from source, as it would be without one.
    fake = fs::temp_directory_path() / ("qv-no-pyc-" + std::to_string(::getpid()));
    fs::create_directories(fake / "bin");
    // The link is made while runtime.executable still names the probed interpreter; only the next
    // line points the run at the link. The process id in the folder name keeps benchmarks running
    // at the same time apart.
    fs::create_symlink(runtime.executable, fake / "bin/python3.11");
    runtime.executable = fake / "bin/python3.11";
  }
  qv::parent::RunSpec spec;
  spec.root = argv[3];
  spec.file = argv[4];
  spec.entry = argv[5];
  spec.data_path = argv[6];
  spec.cache_dir = (fs::path(argv[3]) / ".quorvel/cache").string();
  spec.timeout = std::chrono::seconds(600);
  using Clock = std::chrono::steady_clock;
  // Set by the progress callback during run_strategy; the differences printed below mean something
  // only once their steps have been announced.
  Clock::time_point t_spawn, t_written, t_reading;
  // Wall-clock time, because steady_clock readings can't be compared with time stamps taken from
  // the system clock elsewhere.
  auto wall_at_spawn = std::chrono::system_clock::now();
  // Steps are told apart by their exact text, so rewording a notice in run_strategy shifts the
  // timings. Any step other than the two named lands in t_reading, and the last one wins.
  auto progress = [&](std::string_view step) {
    auto now = Clock::now();
    if (step == "starting Python worker") {
      t_spawn = now;
      wall_at_spawn = std::chrono::system_clock::now();
    } else if (step == "running user code") {
      t_written = now;
    } else {
      t_reading = now;
    }
  };
  auto t0 = Clock::now();
  auto out = qv::parent::run_strategy(std::nullopt, {argv[1], {"--worker"}}, runtime, spec, qv::sys::CancelToken(), progress);
  auto t_end = Clock::now();
  // Done before the result is looked at, so a failed run leaves no folder behind. remove_all
  // deletes the link itself, not the interpreter it points to.
  if (!fake.empty()) fs::remove_all(fake);
  if (!out) {
    std::fprintf(stderr, "run failed: %s\n%s\n", out.error().text().c_str(), out.error().stderr_text.c_str());
    return 1;
  }
  // worker_ms starts at the spawn and so includes request_written_ms. With t0 = 0, spawn 20,
  // written 25, reading 300 and end 320, checks is 20, request 5, worker 280, weights 20 and total
  // 320: checks, worker and weights add up to the total.
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double spawn_epoch_ms = std::chrono::duration<double, std::milli>(wall_at_spawn.time_since_epoch()).count();
  std::printf(
      "{\"checks_ms\": %.3f, \"request_written_ms\": %.3f, \"worker_ms\": %.3f, \"weights_read_ms\": %.3f, "
      "\"total_ms\": %.3f, \"python_ms\": %.3f, \"spawn_epoch_ms\": %.3f, \"rows\": %llu, \"columns\": %llu, "
      "\"stdout\": %s}\n",
      ms(t_spawn - t0), ms(t_written - t_spawn), ms(t_reading - t_spawn), ms(t_end - t_reading), ms(t_end - t0),
      out->python_ms, spawn_epoch_ms, static_cast<unsigned long long>(out->weights.row_count),
      static_cast<unsigned long long>(out->weights.column_count),
      ("\"" + [&] {
        std::string s;
        for (char c : out->stdout_text) s += (c == '\n' ? std::string("\\n") : std::string(1, c));
        return s;
      }() + "\"").c_str());
  return 0;
}
