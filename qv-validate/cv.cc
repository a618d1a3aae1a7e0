/*
 * Splits a time-ordered sample into contiguous groups, holds out each combination of them in turn
 * and stitches the held-out predictions back into full-length paths. make checks the settings,
 * split prepares an iterator that yields one split at a time, and assemble_paths later takes one
 * prediction list per split. The link between them is position: the iterator and test_group_sets
 * draw from the same combination generator, so split s and set s name the same groups. The same n
 * must be used for splitting and assembling, as both derive the groups from it.
 */
#include "qv-validate/cv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qv-sys/saturating.h"

namespace qv::cv {
namespace {

constexpr std::uint64_t kMaxSplits = 3'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

using sys::saturating_add;

}  // namespace

// The first n % n_groups groups get one extra row: 14 rows in 4 groups give sizes 4, 4, 3 and 3,
// starting at rows 0, 4, 8 and 11. Requiring n_groups <= n means that no group is empty.
ValidateResult<Groups> group_bounds(std::uint64_t n, std::uint64_t n_groups) {
  if (n_groups < 2 || n_groups > n) return error::invalid("need 2 <= n_groups <= n");
  const std::uint64_t base = n / n_groups;
  const std::uint64_t extra = n % n_groups;
  Groups groups(n_groups);
  std::size_t row = 0;
  for (std::uint64_t g = 0; g < n_groups; ++g) {
    const std::uint64_t size = base + (g < extra ? 1 : 0);
    groups[g].resize(size);
    for (auto& r : groups[g]) r = row++;
  }
  return groups;
}

ValidateResult<CombinatorialPurgedCv> CombinatorialPurgedCv::make(std::uint64_t n_groups, std::uint64_t n_test_groups,
                                                                  std::uint64_t embargo) {
  if (n_test_groups == 0 || n_test_groups >= n_groups) return error::invalid("need 1 <= n_test_groups < n_groups");
  const auto splits = binomial(n_groups, n_test_groups);
  // A binomial without a value counts as too many splits. The cap also bounds test_group_sets,
  // which holds every combination in memory at once.
  if (!splits || *splits > kMaxSplits) {
    return error::invalid("too many splits: C(n_groups, n_test_groups) must be <= 3000000");
  }
  return CombinatorialPurgedCv(n_groups, n_test_groups, embargo);
}

std::uint64_t CombinatorialPurgedCv::n_splits() const { return binomial(n_groups_, n_test_groups_).value_or(kMax); }

std::vector<std::vector<std::size_t>> CombinatorialPurgedCv::test_group_sets(std::uint64_t n_groups,
                                                                             std::uint64_t n_test_groups) {
  std::vector<std::vector<std::size_t>> sets;
  if (n_groups < n_test_groups) return sets;
  stats::Combinations it(n_groups, n_test_groups);
  while (auto set = it.next()) sets.push_back(std::move(*set));
  return sets;
}

ValidateResult<CpcvSplits> CombinatorialPurgedCv::split(
    std::uint64_t n, const std::optional<std::vector<std::uint64_t>>& label_end) const {
  auto groups = group_bounds(n, n_groups_);
  if (!groups) return std::unexpected(groups.error());
  std::vector<std::uint64_t> ends;
  if (label_end) {
    bool ok = label_end->size() == n;
    // label_end[i] is the last row that the label of row i reaches, so it cannot lie before i. It
    // may lie past the end of the sample; the iterator clips it.
    for (std::size_t i = 0; ok && i < label_end->size(); ++i) ok = (*label_end)[i] >= i;
    if (!ok) return error::invalid("label_end must have length n and label_end[i] >= i");
    ends = *label_end;
  } else {
    // Without label ends each label covers only its own row, so purging removes nothing beyond the
    // test rows and only the embargo takes more.
    ends.resize(n);
    for (std::size_t i = 0; i < n; ++i) ends[i] = i;
  }
  // The iterator owns its groups and label ends, so it stays valid after the arguments are gone.
  return CpcvSplits(std::move(*groups), std::move(ends), n_groups_, n_test_groups_, n, embargo_, n_splits());
}

CpcvSplits::CpcvSplits(Groups groups, std::vector<std::uint64_t> label_end, std::uint64_t n_groups,
                       std::uint64_t n_test_groups, std::uint64_t n, std::uint64_t embargo, std::uint64_t remaining)
    : groups_(std::move(groups)),
      label_end_(std::move(label_end)),
      sets_(n_groups, n_test_groups),
      n_groups_(n_groups),
      n_test_groups_(n_test_groups),
      n_(n),
      embargo_(embargo),
      remaining_(remaining) {}

std::optional<CpcvSplit> CpcvSplits::next() {
  if (remaining_ == 0) return std::nullopt;
  auto set = sets_.next();
  if (!set) return std::nullopt;
  --remaining_;
  CpcvSplit split;
  split.groups = std::move(*set);
  // Rows are appended group by group in set order. Predictions must keep this order, because
  // assemble_paths counts offsets through it.
  for (std::size_t g : split.groups) split.test.insert(split.test.end(), groups_[g].begin(), groups_[g].end());

  std::vector<unsigned char> training(n_, 1);
  for (std::size_t r : split.test) training[r] = 0;
  std::vector<std::size_t> sorted = split.test;
  std::sort(sorted.begin(), sorted.end());
  // Handles one unbroken run of test rows at a time. Neighbouring test groups merge into one run,
  // so nothing is purged between them.
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    const std::uint64_t h = sorted[i];
    std::uint64_t horizon = 0;
    // The run's labels may reach past its last row, and an earlier row may reach furthest, so the
    // whole run is searched for the latest end.
    for (std::size_t k = i; k <= j; ++k) horizon = std::max(horizon, label_end_[sorted[k]]);
    const std::uint64_t purge_end = std::min<std::uint64_t>(horizon, n_ - 1);
    // Drops each row whose label overlaps the span from h to the horizon. For test rows 20 to 39
    // with labels reaching 2 rows ahead, the horizon is 41: rows 18 and 19 go because their labels
    // end at 20 and 21, and rows 40 and 41 because they start inside the span.
    for (std::uint64_t m = 0; m <= purge_end; ++m) {
      if (label_end_[m] >= h) training[m] = 0;
    }
    // The sum saturates, since a huge label end or embargo would otherwise wrap round to a small
    // row and cut the embargo short.
    const std::uint64_t embargo_end = std::min<std::uint64_t>(saturating_add(horizon, embargo_), n_ - 1);
    // In the example above an embargo of 3 removes rows 42 to 44. The horizon test also guards the
    // start value: at the largest 64-bit number, horizon + 1 would wrap to 0 and clear the
    // training set from row 0.
    for (std::uint64_t m = horizon + 1; m <= embargo_end && horizon < n_ - 1; ++m) training[m] = 0;
    i = j + 1;
  }
  for (std::size_t r = 0; r < n_; ++r) {
    if (training[r]) split.train.push_back(r);
  }
  return split;
}

std::vector<Path> CombinatorialPurgedCv::paths() const {
  // Each group is tested in C(n_groups - 1, n_test_groups - 1) splits, which is therefore the
  // number of complete paths.
  const std::uint64_t phi = n_groups_ - 1 < n_test_groups_ - 1 ? 0 : *binomial(n_groups_ - 1, n_test_groups_ - 1);
  std::vector<std::vector<std::size_t>> tested_in(n_groups_);
  const auto sets = test_group_sets(n_groups_, n_test_groups_);
  for (std::size_t s = 0; s < sets.size(); ++s) {
    for (std::size_t g : sets[s]) tested_in[g].push_back(s);
  }
  std::vector<Path> paths(phi);
  for (std::uint64_t j = 0; j < phi; ++j) {
    // Path j takes each group from the j-th split that tested it. With 3 groups and sets listed as
    // {0,1}, {0,2}, {1,2}, path 0 uses splits 0, 0 and 1 for groups 0, 1 and 2, and path 1 uses
    // splits 1, 2 and 2, so each tested group is used once.
    for (std::size_t g = 0; g < n_groups_; ++g) paths[j].emplace_back(g, tested_in[g][j]);
  }
  return paths;
}

ValidateResult<std::vector<std::vector<double>>> CombinatorialPurgedCv::assemble_paths(
    std::uint64_t n, const std::vector<std::vector<double>>& predictions) const {
  auto groups = group_bounds(n, n_groups_);
  if (!groups) return std::unexpected(groups.error());
  const auto sets = test_group_sets(n_groups_, n_test_groups_);
  if (predictions.size() != sets.size()) return error::invalid("need one prediction array per split");
  const auto layout = paths();
  // Each path contains each group once, so all NaN cells are overwritten when assembly succeeds.
  std::vector<std::vector<double>> out(layout.size(), std::vector<double>(n, std::nan("")));
  for (std::size_t j = 0; j < layout.size(); ++j) {
    for (const auto& [g, s] : layout[j]) {
      std::size_t offset = 0;
      // Group g starts after the groups that precede it in its set: with sizes 4, 4, 3 and 3,
      // group 2 in set {0,2} starts at value 4.
      for (std::size_t before : sets[s]) {
        if (before == g) break;
        offset += (*groups)[before].size();
      }
      const auto& values = predictions[s];
      const std::size_t size = (*groups)[g].size();
      // Both sizes are unsigned, so a plain subtraction would wrap to a huge count when the list
      // ends before the offset.
      const std::size_t available = values.size() > offset ? values.size() - offset : 0;
      // A short list is refused, a single value included: spreading it over
      // the group would fake a whole group's out-of-sample returns.
      if (available < size) {
        return error::invalid("could not broadcast input array from shape (" + std::to_string(available) +
                              ",) into shape (" + std::to_string(size) + ",)");
      }
      for (std::size_t l = 0; l < size; ++l) out[j][(*groups)[g][l]] = values[offset + l];
    }
  }
  return out;
}

}  // namespace qv::cv
