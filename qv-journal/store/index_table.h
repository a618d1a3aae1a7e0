// An open-addressing table of indices into an array the caller keeps, found
// by a hash the caller computes and an equality it gives. A scan fills one
// with a hundred thousand keys on its one sequential thread: a slot is eight
// bytes in one flat array, and no key is copied or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qv::chain {

class IndexTable {
 public:
  // Room for n indices without growing.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rebuild(want);
  }

  std::size_t size() const { return count_; }

  // The index of an entry equal to the key of this hash, where same(index)
  // tells whether the entry at index has that key.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return std::nullopt;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.index == kEmpty) return std::nullopt;
      if (slot.tag == tag && same(slot.index)) return slot.index;
    }
  }

  // index under the key of this hash, unless an entry equal to it is there:
  // the index the key is under, and whether it is the new one.
  template <class Same>
  std::pair<std::uint32_t, bool> insert(std::uint64_t hash, std::uint32_t index, Same same) {
    if (2 * (count_ + 1) > slots_.size()) rebuild(slots_.empty() ? 16 : 2 * slots_.size());
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.index == kEmpty) {
        slot = Slot{index, tag};
        ++count_;
        return {index, true};
      }
      if (slot.tag == tag && same(slot.index)) return {slot.index, false};
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint32_t index = kEmpty;
    std::uint32_t tag = 0;  // the hash's low bits, which also place the slot
  };

  void rebuild(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.index == kEmpty) continue;
      std::size_t at = slot.tag & mask_;
      while (slots_[at].index != kEmpty) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace qv::chain
