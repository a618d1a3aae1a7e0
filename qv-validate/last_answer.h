// The last few answers of a costly figure, each kept under the SHA-256 digest
// of its inputs (a tag and the bits of every series, each with its length),
// so that the same inputs again give the same answer without the work and
// any other inputs are worked out afresh. Up to Kept answers are held, the
// latest used first. Safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv-sys/sha256.h"

namespace qv::memo {

sys::Sha256::Digest inputs_digest(const std::vector<std::vector<double>>& series, std::uint64_t tag);

template <class T, std::size_t Kept = 1>
class LastAnswer {
  static_assert(Kept >= 1);

 public:
  std::optional<T> find(const sys::Sha256::Digest& key) {
    const std::lock_guard hold(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != key) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return kept_.front().second;
    }
    return std::nullopt;
  }
  void keep(const sys::Sha256::Digest& key, const T& value) {
    const std::lock_guard hold(lock_);
    kept_.remove_if([&](const auto& k) { return k.first == key; });
    kept_.emplace_front(key, value);
    if (kept_.size() > Kept) kept_.pop_back();
  }

 private:
  std::mutex lock_;
  std::list<std::pair<sys::Sha256::Digest, T>> kept_;
};

}  // namespace qv::memo
