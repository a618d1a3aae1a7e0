/*
 * Hands out workers from a count of cores and a sum of bytes that all leases share under one
 * mutex. take adds what it grants to both totals, and the lease's destructor subtracts the same
 * amounts, so a WorkerBudget must outlive its leases. Sizes are added with saturation, so a huge
 * estimate cannot wrap around and look small.
 */
#include "quorvel-engine/core/worker_budget.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qv-sys/parallel.h"
#include "qv-py/run/warm_limits.h"
#include "qv-sys/saturating.h"

namespace qv::core {

namespace {

// A worker's interpreter with numpy, pandas and pyarrow imported, with room.
constexpr std::uint64_t kWorkerBase = 256ULL << 20;
// The frame the strategy receives and the few frames of its own it makes.
constexpr std::uint64_t kDataCopies = 8;

using sys::saturating_add;

}  // namespace

WorkerBudget::WorkerBudget(std::size_t cores, std::uint64_t memory) : cores_(std::max<std::size_t>(cores, 1)), memory_(memory) {}

// The source loses its budget pointer, which makes its destructor do nothing; otherwise the same
// workers would be given back twice.
WorkerBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), workers_(other.workers_), bytes_(other.bytes_) {}

WorkerBudget::Lease::~Lease() {
  if (!budget_) return;
  std::lock_guard guard(budget_->lock_);
  budget_->workers_ -= workers_;
  budget_->bytes_ -= bytes_;
}

WorkerBudget::Lease WorkerBudget::take(std::size_t wanted, std::uint64_t per_worker) {
  std::lock_guard guard(lock_);
  std::size_t granted = 1;
  std::uint64_t bytes = per_worker;
  // The first worker is granted unchecked, and each further one needs a free core and room in
  // memory. With 8 cores, 5 of them leased, a request for 5 grows from 1 to 3 and stops at 5 + 3 =
  // 8.
  while (granted < wanted && workers_ + granted < cores_ &&
         saturating_add(saturating_add(bytes_, bytes), per_worker) <= memory_) {
    ++granted;
    bytes = saturating_add(bytes, per_worker);
  }
  workers_ += granted;
  bytes_ = saturating_add(bytes_, bytes);
  return Lease(this, granted, bytes);
}

std::shared_ptr<WorkerBudget> WorkerBudget::for_machine() {
  std::size_t cores = sys::usable_cores();
  // The setting can only lower the count, and a value that worker_cap refuses is ignored.
  if (const char* text = std::getenv("QUORVEL_RUN_WORKERS"))
    if (auto cap = worker_cap(text)) cores = std::min(cores, *cap);
  return std::make_shared<WorkerBudget>(cores, warm::WarmLimits::defaults().memory_budget);
}

std::uint64_t worker_bytes(std::uint64_t data_bytes) {
  const std::uint64_t copies = data_bytes > UINT64_MAX / kDataCopies ? UINT64_MAX : data_bytes * kDataCopies;
  return saturating_add(kWorkerBase, copies);
}

std::uint64_t data_bytes(const Dataset& data) {
  std::uint64_t cells = 0;
  for (const auto& [name, frame] : data.frames)
    cells = saturating_add(cells, frame.index.values.size() * (frame.columns.size() + 1));
  return cells > UINT64_MAX / 8 ? UINT64_MAX : cells * 8;
}

std::optional<std::size_t> worker_cap(std::string_view text) {
  // Six digits at most keep n below 1,000,000, so the sum cannot overflow.
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace qv::core
