// Row matching, the seed scan: every window of a scanned index is looked up
// in the key tables of a keyed index, and a hit becomes a seed only when a
// second hit on nearly the same diagonal came shortly before. The windows
// are cut into units of 262,144 that threads take in turn; results and work
// are merged in unit order, so the seeds never depend on the thread count.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv-journal/ledger/row_match_index.h"

namespace qv::row_match {

inline constexpr std::uint64_t kUnitWindows = 262'144;

struct Seed {
  std::uint32_t keyed_position = 0;
  std::uint32_t window_id = 0;
  bool same = true;
  auto operator<=>(const Seed&) const = default;
};

struct Mix {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const;
};

class TwoHit {
 public:
  TwoHit(std::uint64_t factor, std::uint32_t max_age);

  // Records the hit; whether an earlier hit pairs with it.
  bool hit(std::uint64_t track_pair, bool same, std::uint32_t window_id, std::int64_t scanned_position,
           std::uint32_t keyed_position, Work& work);
  void sweep(std::uint32_t window_id);

 private:
  struct Hit {
    std::uint32_t window_id;
    std::uint32_t keyed_position;
    std::int64_t diagonal;
  };
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::deque<Hit>, Mix> table_;
  std::uint64_t h_, width_;
  std::uint32_t max_age_;
};

// Runs unit(u) -> (Work, R) for every unit on up to `threads` threads (the
// caller's included) and gives the results in unit order, each unit's work
// added to the budget as it is merged; the first limit passed stops all.
template <class R, class Unit>
std::expected<std::vector<R>, Bound> ordered(std::size_t units, std::size_t threads, Budget& budget, Unit&& unit) {
  std::atomic<std::size_t> next_unit{0};
  std::atomic<bool> abort{false};
  std::mutex mutex;
  std::vector<std::optional<std::pair<Work, R>>> slots(units);
  std::size_t next_merge = 0;
  std::optional<Bound> error;
  std::vector<R> out;
  auto run = [&] {
    for (;;) {
      if (abort.load()) return;
      const std::size_t u = next_unit.fetch_add(1);
      if (u >= units) return;
      auto done = unit(u);
      std::lock_guard lock(mutex);
      slots[u].emplace(std::move(done));
      while (next_merge < units && slots[next_merge]) {
        auto [work, result] = std::move(*slots[next_merge]);
        slots[next_merge].reset();
        ++next_merge;
        budget.work.add(work);
        if (auto bound = budget.over()) {
          error = bound;
          abort.store(true);
          next_merge = units;
          break;
        }
        out.push_back(std::move(result));
      }
    }
  };
  {
    std::vector<std::jthread> others;
    const std::size_t spawned = std::min(threads, std::max<std::size_t>(units, 1));
    for (std::size_t i = 1; i < spawned; ++i) others.emplace_back(run);
    run();
  }
  if (error) return std::unexpected(*error);
  return out;
}

// One seed list per keyed track, sorted by (keyed position, window id, same).
std::expected<std::vector<std::vector<Seed>>, Bound> seeds(const Index& keyed, const Index& scanned, Budget& budget,
                                                           std::size_t threads);

}  // namespace qv::row_match
