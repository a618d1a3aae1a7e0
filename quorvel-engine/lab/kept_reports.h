// The validation replies this engine process gave, so that a result card
// shows exactly the report its run was graded with. Memory only, bounded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"

namespace qv::lab {

inline constexpr std::size_t kMaxKeptReports = 64;

class Reports {
 public:
  // Replaces the run's earlier reply and makes this one the newest; the
  // oldest is dropped past 64.
  void keep(const std::filesystem::path& root, std::string run_id, json::Value reply);
  // A copy of the run's newest reply; roots are compared name by name.
  std::optional<json::Value> find(const std::filesystem::path& root, std::string_view run_id) const;

 private:
  struct Kept {
    std::filesystem::path root;
    std::string run_id;
    json::Value reply;
  };
  mutable std::mutex lock_;
  std::vector<Kept> kept_;  // oldest first
};

}  // namespace qv::lab
