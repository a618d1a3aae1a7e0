// Whether all assets of one data file live on one grid of bar times: an
// asset that lacks a valid value (finite, above zero) at a bar time where
// another asset has one, inside its own first-to-last span, is off the grid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

struct AssetSeries {
  std::optional<std::string> symbol;
  std::vector<double> values;  // one per bar time
};

struct OffGrid {
  // 0: not one value per bar time; 1: no valid value; 8: misses bar times others have.
  std::uint8_t kind;
  std::uint64_t from;  // the gap, for kind 8
  std::uint64_t to;
  std::optional<std::string> symbol;
  bool operator==(const OffGrid&) const = default;
};

struct NotCommonCalendar {
  // None when the bar times are not strictly increasing.
  std::optional<std::vector<OffGrid>> off_grid;
};

struct OneGrid {
  std::vector<AssetSeries> assets;  // the live ones: a name and a finite value
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::vector<std::uint64_t> bars;

  static std::variant<OneGrid, NotCommonCalendar> check(std::span<const std::int64_t> times,
                                                        std::span<const AssetSeries> assets);
};

}  // namespace qv
