/*
 * Gathers what start-up can settle at once into the shared Engine: the worker command, slot counts
 * sized to the machine, the per-user folders and the Python choice. Fields the initializer does
 * not name keep the struct's defaults, so the families' pointers stay null here.
 */
#include "quorvel-engine/core/engine.h"

#include <algorithm>
#include <system_error>

#include "qv-sys/user_dirs.h"
#include "quorvel-engine/core/cut_key.h"

namespace qv::core {

namespace {

std::filesystem::path own_program() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return "quorvel-engine";
  return p;
}

std::optional<std::filesystem::path> below_base(const char* name) {
  auto base = anchor::base_dir();
  if (!base) return std::nullopt;
  return *base / name;
}

}  // namespace

std::shared_ptr<Engine> Engine::start(std::shared_ptr<sys::BlockingPool> blocking) {
  auto workers = core::WorkerBudget::for_machine();
  // Both counts are read from `workers` before the initializer moves it away. One core still gives
  // 2 slots; 16 cores give 16.
  const std::size_t score_slots = std::max<std::size_t>(workers->cores(), 2);
  const std::size_t zygotes = warm::zygotes_for_workers(workers->cores());
  auto e = std::shared_ptr<Engine>(new Engine{
      .blocking = std::move(blocking),
      .worker = protocol::WorkerCommand{own_program().string(), {"--worker"}},
      .workers = std::move(workers),
      .score_slots = sys::Semaphore(score_slots),
      .warm = std::make_shared<warm::WarmPool>(zygotes),
      .anchors_dir = anchor::anchor_dir(),
      .cut_key_base = cut_key::base(),
      .journal_extra = below_base("journal-extra"),
      .ledger_dir = below_base("ledger"),
      .python_choice = runtime::PythonChoice::at_start(),
  });
  return e;
}

}  // namespace qv::core
