// What a run held, one value per symbol and bar of the check's data: the form
// in which the look-ahead checks compare runs, and its fingerprint that the
// saved answers keep with a pass.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qv-py/run/weights/read_weights.h"
#include "quorvel-engine/run/not_verified.h"

namespace qv::checks::lookahead {

struct Positions {
  std::vector<std::string> symbols;       // in the weights' order, no name twice
  std::vector<std::vector<double>> held;  // per symbol, one value per bar; NaN where no row
  std::vector<bool> present;              // per bar: some symbol's value is not NaN

  using Id = std::array<unsigned char, 32>;

  // Lays a run's weights onto the ascending bar times; "the positions could
  // not be compared" when they do not fit the bars.
  static std::expected<Positions, NotVerified> from_weights(const weights::Weights& weights,
                                                            std::span<const std::int64_t> bars);

  // Symbols never held and NaN against 0 leave the id as it is.
  Id id() const;

  // Equal on every bar from 0 to upto; a missing symbol and NaN count as 0.
  // Tolerant: within 1e-9 of b's value plus 1e-12.
  static bool same_upto(const Positions& a, const Positions& b, std::uint64_t upto, bool tolerant);
};

}  // namespace qv::checks::lookahead
