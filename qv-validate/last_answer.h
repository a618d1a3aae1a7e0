// The last answer of a costly figure, kept under the SHA-256 digest of its
// inputs (a tag and the bits of every series, each with its length), so that
// the same inputs again give the same answer without the work and any other
// inputs are worked out afresh. Safe to share between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv-sys/sha256.h"

namespace qv::memo {

sys::Sha256::Digest inputs_digest(const std::vector<std::vector<double>>& series, std::uint64_t tag);

template <class T>
class LastAnswer {
 public:
  std::optional<T> find(const sys::Sha256::Digest& key) const {
    const std::lock_guard hold(lock_);
    if (last_ && last_->first == key) return last_->second;
    return std::nullopt;
  }
  void keep(const sys::Sha256::Digest& key, const T& value) {
    const std::lock_guard hold(lock_);
    last_.emplace(key, value);
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::pair<sys::Sha256::Digest, T>> last_;
};

}  // namespace qv::memo
