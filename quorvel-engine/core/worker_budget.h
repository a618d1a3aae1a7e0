// The strategy workers that run side by side: as many as the machine has
// cores for and as its memory budget (40 % of MemTotal, the warm workers'
// budget) holds at an estimate per worker. The budget is the machine's, so
// it is shared by every request of the process (the engine holds the one
// budget): a request takes a lease for the runs it starts side by side and
// gives it back when they end.
//
// A lease always holds one worker, however busy the budget is: a request
// then runs its runs one after another, as it would alone; the run permits
// (`core::run_permits`) still bound how many requests run at once.
//
// QUORVEL_RUN_WORKERS, a whole number from 1, caps the count (1: every
// request's runs one after another).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "qv-data/frame/frame.h"

namespace qv::core {

class WorkerBudget {
 public:
  WorkerBudget(std::size_t cores, std::uint64_t memory);

  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    std::size_t workers() const { return workers_; }

   private:
    friend class WorkerBudget;
    Lease(WorkerBudget* budget, std::size_t workers, std::uint64_t bytes)
        : budget_(budget), workers_(workers), bytes_(bytes) {}
    WorkerBudget* budget_;
    std::size_t workers_;
    std::uint64_t bytes_;
  };

  // Up to `wanted` workers of `per_worker` bytes each: one always, more while
  // the cores and the memory that other leases left allow.
  Lease take(std::size_t wanted, std::uint64_t per_worker);

  // How many workers the machine runs at most, all leases together.
  std::size_t cores() const { return cores_; }

  // The machine's budget: its cores (those the process may run on), its
  // memory budget and the QUORVEL_RUN_WORKERS cap.
  static std::shared_ptr<WorkerBudget> for_machine();

 private:
  std::mutex lock_;
  const std::size_t cores_;
  const std::uint64_t memory_;
  std::size_t workers_ = 0;
  std::uint64_t bytes_ = 0;
};

// What one worker may take of memory for a run whose data the worker
// receives as `data_bytes`: the interpreter with the runtime's packages, and
// the strategy's copies of its data.
std::uint64_t worker_bytes(std::uint64_t data_bytes);

// A dataset's size as a worker's frame holds it: 8 bytes a cell, times included.
std::uint64_t data_bytes(const Dataset& data);

// QUORVEL_RUN_WORKERS's value: a whole number from 1, else none.
std::optional<std::size_t> worker_cap(std::string_view text);

}  // namespace qv::core
