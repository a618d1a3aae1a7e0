#include "qv-validate/combinations.h"

namespace qv::stats {

Combinations::Combinations(std::size_t n, std::size_t k) : current_(std::vector<std::size_t>(k)), n_(n), k_(k) {
  for (std::size_t i = 0; i < k; ++i) (*current_)[i] = i;
}

std::optional<std::vector<std::size_t>> Combinations::next() {
  if (!current_) return std::nullopt;
  std::vector<std::size_t> out = *current_;
  auto& c = *current_;
  for (std::size_t i = k_; i-- > 0;) {
    if (c[i] != n_ - k_ + i) {
      ++c[i];
      for (std::size_t j = i + 1; j < k_; ++j) c[j] = c[j - 1] + 1;
      return out;
    }
  }
  current_.reset();
  return out;
}

}  // namespace qv::stats
