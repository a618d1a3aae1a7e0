#include "quorvel-engine/checks/cut_draw.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "qv-sys/sha256.h"

namespace qv::checks::lookahead {

namespace {

std::uint64_t read_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string_view bytes_of(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

std::expected<std::vector<std::uint64_t>, NotVerified> draw_cuts(std::uint64_t n, std::uint64_t k, const Seed& seed) {
  const std::uint64_t first = std::min<std::uint64_t>(kFirstCut, n / 10);
  const std::uint64_t last = n < 2 ? 0 : n - 2;
  if (n < 120 || last < first || last - first + 1 < k) return std::unexpected(NotVerified::too_short(n));
  std::vector<std::uint64_t> cuts;
  if (k == 0) return cuts;
  const std::uint64_t c = last - first + 1;
  cuts.reserve(k);
  std::uint64_t j = 0;
  std::array<std::uint64_t, 4> words{};
  std::size_t used = words.size();
  auto next_word = [&] {
    if (used == words.size()) {
      unsigned char counter[8];
      for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(j >> (8 * i));
      ++j;
      const auto block = sys::Sha256().update(bytes_of(seed.data(), seed.size())).update(bytes_of(counter, 8)).digest();
      for (std::size_t w = 0; w < words.size(); ++w) words[w] = read_le64(block.data() + 8 * w);
      used = 0;
    }
    return words[used++];
  };
  // One cut in each of k equal stretches, so that every stretch of the history
  // is cut under every key.
  for (std::uint64_t s = 0; s < k; ++s) {
    const std::uint64_t from = first + s * c / k;
    const std::uint64_t width = first + (s + 1) * c / k - from;
    // Values at or above the largest multiple of the width would favour small remainders.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / width * width;
    std::uint64_t v = next_word();
    while (v >= limit) v = next_word();
    cuts.push_back(from + v % width);
  }
  return cuts;
}

}  // namespace qv::checks::lookahead
