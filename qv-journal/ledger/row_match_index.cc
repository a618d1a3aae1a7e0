/*
 * Turns tracks into 24-bit window keys and stores them in one sorted, bucketed table per mask. A
 * window's global id is its track's offset plus its position; the tables store that id and
 * track_of maps it back. unkeyed must come first, since it sets the offsets and the packing tables
 * that window_keys reads. add_keys then keys the windows and hands the pairs to Keys::create.
 */
#include "qv-journal/ledger/row_match_index.h"

#include <algorithm>
#include <bit>

namespace qv::row_match {

namespace {

struct Indel {
  std::size_t mask;
  unsigned position;
};
// Each position is the first of a gap in its mask: mask 0 skips bits 20 to 23, mask 1 bits 4 to 7
// and 25 to 28, mask 2 bits 8 to 12. An unknown bit inserted there falls outside the mask and
// costs no extra keys.
constexpr std::array<Indel, 4> kIndels = {{{0, 20}, {1, 4}, {1, 25}, {2, 8}}};

std::uint32_t pext_slow(std::uint32_t x, std::uint32_t m) {
  std::uint32_t out = 0, bit = 1;
  for (unsigned i = 0; i < 32; ++i)
    if (m >> i & 1) {
      if (x >> i & 1) out |= bit;
      bit <<= 1;
    }
  return out;
}

// Each byte of x has its own 256 entries, already packed to their final key bits, so four lookups
// joined by OR equal pext_slow.
std::uint32_t pext(std::uint32_t x, const std::array<std::uint32_t, 1024>& t) {
  return t[x & 0xff] | t[256 + (x >> 8 & 0xff)] | t[512 + (x >> 16 & 0xff)] | t[768 + (x >> 24)];
}

}  // namespace

void keys_of(std::uint32_t bits, std::uint32_t known, std::size_t j, const std::array<std::uint32_t, 1024>& table,
             WindowKeys& out) {
  const std::uint32_t m = kMasks[j];
  const std::uint32_t unknown = m & ~known;
  // Two unknown positions give four keys; with at most three calls per mask from window_keys, that
  // fills the 12 slots exactly.
  if (std::popcount(unknown) > 2) return;
  const std::size_t first = out.count;
  out.keys[out.count++] = pext(bits & known & m, table);
  std::uint32_t free = pext(unknown, table);
  while (free) {
    const std::uint32_t b = free & (~free + 1);
    free &= free - 1;
    // Doubling starts at first, so keys that an earlier variant left in out stay as they are.
    const std::size_t had = out.count;
    for (std::size_t i = first; i < had; ++i) out.keys[out.count++] = out.keys[i] | b;
  }
}

Keys Keys::create(std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  Keys k;
  std::sort(pairs.begin(), pairs.end());
  // 1,000 pairs give 10 bits, so 1,024 buckets and shift 14; 256 pairs or fewer give 512 buckets.
  const unsigned bits = std::min<unsigned>(24, std::bit_width(std::max<std::uint64_t>(pairs.size(), 256)));
  k.shift = 24 - bits;
  k.starts.assign((std::size_t{1} << bits) + 1, 0);
  k.present.assign((std::size_t{1} << 24) / 64, 0);
  for (const auto& [key, id] : pairs) {
    ++k.starts[(key >> k.shift) + 1];
    k.present[key >> 6] |= 1ULL << (key & 63);
  }
  // Counts were stored one slot up, so the running sum makes starts[b] to starts[b + 1] the range
  // of bucket b.
  for (std::size_t b = 1; b < k.starts.size(); ++b) k.starts[b] += k.starts[b - 1];
  k.pairs = std::move(pairs);
  return k;
}

std::expected<Index, Bound> Index::unkeyed(std::vector<Track> tracks, std::size_t stride, bool deletions) {
  Index index;
  std::uint64_t total = 0;
  for (const auto& t : tracks) {
    index.offsets.push_back(static_cast<std::uint32_t>(total));
    total += t.windows();
    if (total >= kMaxWindows) return std::unexpected(Bound{total, kMaxWindows});
  }
  index.tracks = std::move(tracks);
  index.stride = stride;
  index.deletions = deletions;
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t byte = 0; byte < 4; ++byte)
      for (std::uint32_t v = 0; v < 256; ++v) index.tables_[j][256 * byte + v] = pext_slow(v << (8 * byte), kMasks[j]);
  return index;
}

std::uint64_t Index::window_total() const {
  std::uint64_t total = 0;
  for (const auto& t : tracks) total += t.windows();
  return total;
}

// A track without windows shares its offset with the next one; upper_bound passes both, so the id
// goes to the later track, which holds it.
std::size_t Index::track_of(std::uint32_t window_id) const {
  return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), window_id) - offsets.begin()) - 1;
}

WindowKeys Index::window_keys(std::size_t t, std::size_t p, std::size_t j, bool variants) const {
  WindowKeys out;
  const Track& track = tracks[t];
  const auto [bits, known] = track.window(static_cast<std::int64_t>(p));
  keys_of(bits, known, j, tables_[j], out);
  if (!variants) return out;
  const std::size_t next = p + 32 * track.lane_count;
  const auto [b33, k33] = next < track.size() ? track.bit(next) : std::pair<unsigned, unsigned>{0, 0};
  for (const auto& indel : kIndels) {
    if (indel.mask != j) continue;
    const unsigned q = indel.position;
    std::uint32_t vb, vk;
    if (deletions) {
      // Drops bit q: the bits above it move down one, and the position after the window fills bit
      // 31.
      const std::uint32_t from = ~((1u << q) - 1);
      vk = (known & ~from) | ((known >> 1) & from) | (k33 << 31);
      vb = (bits & ~from) | ((bits >> 1) & from) | (b33 << 31);
    } else {
      // Opens an unknown position at q: the bits from q on move up one, and bit 31 falls out.
      const std::uint32_t low = (1u << q) - 1, high = ~((2u << q) - 1);
      vk = (known & low) | ((known << 1) & high);
      vb = (bits & low) | ((bits << 1) & high);
    }
    keys_of(vb, vk, j, tables_[j], out);
  }
  return out;
}

std::expected<void, Bound> Index::add_keys(Budget& budget, bool plain_only) {
  std::vector<Keys> built;
  for (std::size_t j = 0; j < 3; ++j) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const std::size_t before = pairs.size();
      for (std::size_t p = 0; p < tracks[t].windows(); ++p) {
        // Held by name: a range-for would drop the temporary before the loop.
        const WindowKeys window = window_keys(t, p, j, !plain_only);
        for (std::uint32_t key : window.view()) pairs.emplace_back(key, offsets[t] + static_cast<std::uint32_t>(p));
      }
      budget.work.entries += pairs.size() - before;
      if (auto bound = budget.over()) return std::unexpected(*bound);
    }
    built.push_back(Keys::create(std::move(pairs)));
  }
  // Assigned only once all three tables are built, so passing a limit leaves the earlier ones in
  // place.
  keys = std::move(built);
  return {};
}

}  // namespace qv::row_match
