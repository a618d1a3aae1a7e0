// Hedge legs: the least-squares slope of one series on another, a series
// hedged against a set of members, and the drift leg that keeps only what a
// strategy earned from changing its exposure. Each answers nothing instead of
// failing; callers turn nothing into a missing leg or no hedge.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

struct RawBasis {
  bool operator==(const RawBasis&) const = default;
};
struct RawFlatBenchmarkBasis {
  bool operator==(const RawFlatBenchmarkBasis&) const = default;
};
struct HedgedBasis {
  double beta;
  bool operator==(const HedgedBasis&) const = default;
};
// How a graded series was formed; written "raw", "raw_flat_benchmark", "hedged".
using Basis = std::variant<RawBasis, RawFlatBenchmarkBasis, HedgedBasis>;
const char* basis_name(const Basis& basis);

namespace hedge {

struct Tested {
  Basis basis;
  std::vector<double> returns;
};

struct Member {
  std::span<const double> y;
  std::span<const double> x;
};
struct DriftMember {
  std::span<const double> x;
  std::span<const double> y;
  std::vector<bool> mask;
};

// The slope of y on x; nothing for unequal lengths, fewer than 2 values, an x
// without spread (also relative to its mean and its largest magnitude) or a
// slope that is not finite.
std::optional<double> beta_of(std::span<const double> y, std::span<const double> x);
std::optional<Tested> apply_members(std::span<const double> values, std::span<const Member> members);
std::optional<Tested> drift_leg(std::span<const DriftMember> members);

}  // namespace hedge
}  // namespace qv
