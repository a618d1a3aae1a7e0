// Values under 32-byte digests (a scan's trial keys), kept in the order
// their keys first came and found through a flat table of their indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/index_table.h"

namespace qv::chain {

template <class T>
class DigestMap {
 public:
  using value_type = std::pair<Digest, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  void reserve(std::size_t n) {
    entries_.reserve(n);
    table_.reserve(n);
  }

  // The entry under key, made with a default value if there was none, and
  // whether it was made.
  std::pair<iterator, bool> try_emplace(const Digest& key) {
    auto [index, fresh] = table_.insert(DigestHash{}(key), static_cast<std::uint32_t>(entries_.size()), same(key));
    if (fresh) entries_.emplace_back(key, T{});
    return {entries_.begin() + index, fresh};
  }

  iterator find(const Digest& key) {
    const auto index = table_.find(DigestHash{}(key), same(key));
    return index ? entries_.begin() + *index : entries_.end();
  }
  const_iterator find(const Digest& key) const {
    const auto index = table_.find(DigestHash{}(key), same(key));
    return index ? entries_.begin() + *index : entries_.end();
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  auto same(const Digest& key) const {
    return [this, &key](std::uint32_t index) { return entries_[index].first == key; };
  }

  std::vector<value_type> entries_;
  IndexTable table_;
};

}  // namespace qv::chain
