// The discovery part summarised once before a shot is graded: how the
// strategy's returns are taken (raw, or hedged with the discovery slope),
// whether they carry a crash floor (a heavy left tail of rare large losses),
// the traded asset's own crash statistics, and the crash-dodge check that
// the tail's crashes were not merely sat out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv-validate/hedge.h"

namespace qv {

struct CrashFloor {
  double skew;
  std::uint64_t count;  // returns at or below mean - 5 sigma
  double floor;         // the largest of them
  double share;         // count over the active bars
  bool operator==(const CrashFloor&) const = default;
};

struct AssetCrash {
  std::array<double, 20> last20;  // right-aligned, NaN before fewer than 20
  double threshold;               // mean - 5 sigma, or minus infinity
  std::uint64_t count;
  std::uint64_t length;  // finite returns
};

struct DiscoveryFit {
  std::optional<CrashFloor> crash_floor;
  std::optional<AssetCrash> asset_crash;
  Basis basis;
  std::vector<double> reserved;  // left empty; read by no statistic here
};

namespace confirm {

DiscoveryFit fit_discovery(std::span<const double> returns, std::optional<std::span<const double>> benchmark);
std::optional<AssetCrash> asset_crash_of(std::span<const double> returns);

struct DodgeInput {
  std::optional<std::span<const double>> positions;
  std::span<const double> asset_returns;
  const std::vector<bool>& mask;
};

// Whether the strategy sat out the tail's asset crashes; nothing when the
// check cannot start (inputs missing, of another length, or positions not finite).
std::optional<bool> dodge_parts(const DodgeInput& tail, const std::optional<AssetCrash>& crash, std::size_t n);

}  // namespace confirm
}  // namespace qv
