// Row matching, the keyed windows of a set of tracks: every 32-position
// window gives 24-bit keys under three spaced masks, with variants for up to
// two unknown positions and for one inserted or deleted row, stored in one
// bucketed key table per mask.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "qv-journal/ledger/row_match_track.h"

namespace qv::row_match {

inline constexpr std::array<std::uint32_t, 3> kMasks = {0xff0ffff0u, 0xe1ffff0fu, 0x1fffe0ffu};
inline constexpr std::uint32_t kKeyMask = 0xffffff;
inline constexpr std::uint64_t kMaxWindows = 4294967295ULL;

struct Keys {
  std::vector<std::uint32_t> starts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (key, window id), sorted
  std::vector<std::uint64_t> present;                          // 2^24 bits
  std::uint32_t shift = 24;

  static Keys create(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);
  // The window ids of the key, in table order.
  template <class Fn>
  void each(std::uint32_t key, Fn&& fn) const {
    if (!(present[key >> 6] >> (key & 63) & 1)) return;
    const std::uint32_t b = key >> shift;
    for (std::uint32_t i = starts[b]; i < starts[b + 1] && pairs[i].first <= key; ++i)
      if (pairs[i].first == key) fn(pairs[i].second);
  }
};

// Up to 12 keys of one window under one mask.
struct WindowKeys {
  std::array<std::uint32_t, 12> keys{};
  std::size_t count = 0;
  std::span<const std::uint32_t> view() const { return {keys.data(), count}; }
};

class Index {
 public:
  std::vector<Track> tracks;
  std::vector<std::uint32_t> offsets;
  std::vector<Keys> keys;
  std::size_t stride = 1;
  bool deletions = false;

  static std::expected<Index, Bound> unkeyed(std::vector<Track> tracks, std::size_t stride, bool deletions);
  // Builds the three key tables; indel variants unless plain_only.
  std::expected<void, Bound> add_keys(Budget& budget, bool plain_only = false);

  std::uint64_t window_total() const;
  // The track that holds a global window id.
  std::size_t track_of(std::uint32_t window_id) const;
  // The keys of window p of track t under mask j: plain, then variants.
  WindowKeys window_keys(std::size_t t, std::size_t p, std::size_t j, bool variants) const;
  const std::array<std::uint32_t, 1024>& table(std::size_t j) const { return tables_[j]; }

 private:
  std::array<std::array<std::uint32_t, 1024>, 3> tables_{};
};

// The keys of a window (bits, known) under mask j, packed as pext does.
void keys_of(std::uint32_t bits, std::uint32_t known, std::size_t j, const std::array<std::uint32_t, 1024>& table,
             WindowKeys& out);

}  // namespace qv::row_match
