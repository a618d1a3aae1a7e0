// The "Purged CV (CPCV)" lab check: the search's periods are split by the
// combinatorial purged splitter (12 groups, 2 held out, embargo 1% of the
// periods); each split picks the set with the best training Sharpe, and its
// held-out returns are stitched into 11 out-of-sample paths. It passes when
// nearly every path has a Sharpe clearly above zero, and judges the whole
// search, so every run of it gets the same answer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qv-validate/cv.h"
#include "qv-validate/outcome.h"

namespace qv::cpcv_check {

template <class T>
using OrReason = std::expected<T, std::string>;

struct Selection {
  std::vector<std::size_t> chosen;                // per split
  std::vector<std::vector<double>> predictions;  // per split, in the order of its test rows
};

struct Evaluation {
  std::string reason;
  double fraction;
  report::Verdict verdict;
};

OrReason<Evaluation> evaluate(const metrics::Rows& rows, std::uint64_t t, double periods_per_year);
// The cohort's rows (T rows of N) are read as they lie: each split's
// training Sharpe of every set comes from one pass over its rows.
OrReason<std::vector<std::vector<double>>> stitched_paths(const metrics::Rows& rows, std::uint64_t t,
                                                          const cv::CombinatorialPurgedCv& splitter);
// The median of a sorted, non-empty list.
double median(std::span<const double> sorted);
std::unexpected<std::string> not_run(std::string reason);

outcome::Outcome run(const outcome::LabInputs& inputs);

}  // namespace qv::cpcv_check
