// The numbers of recorded runs that the result card shows, kept in memory
// for the life of the engine: at most 256 entries, oldest first; recording
// a run again for the same project replaces its entry.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace qv::card {

struct CardStats {
  double cagr = 0, sharpe = 0, max_drawdown = 0;
  std::uint64_t n_closed_trades = 0;
};

inline constexpr std::size_t kKeptCards = 256;

class CardStatsList {
 public:
  void record(const std::filesystem::path& root, const std::string& run_id, const CardStats& stats);
  std::optional<CardStats> find(const std::filesystem::path& root, const std::string& run_id);

 private:
  struct Entry {
    std::filesystem::path root;
    std::string run_id;
    CardStats stats;
  };
  std::mutex lock_;
  std::deque<Entry> entries_;
};

}  // namespace qv::card
