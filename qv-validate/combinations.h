// The k-element subsets of 0 .. n-1 in lexicographic order, starting with
// 0 .. k-1; k = 0 yields one empty subset. Callers keep k <= n.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace qv::stats {

class Combinations {
 public:
  Combinations(std::size_t n, std::size_t k);
  // The next subset, or nothing once all C(n, k) were handed out.
  std::optional<std::vector<std::size_t>> next();

 private:
  std::optional<std::vector<std::size_t>> current_;
  std::size_t n_;
  std::size_t k_;
};

}  // namespace qv::stats
