#include "quorvel-engine/checks/cut_draw.h"

#include <algorithm>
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
  const std::uint64_t margin = std::max<std::uint64_t>(100, n / 5);
  const std::uint64_t last = n < 2 ? 0 : n - 2;
  if (n < 120 || last < margin || last - margin + 1 < k) return std::unexpected(NotVerified::too_short(n));
  std::vector<std::uint64_t> cuts;
  if (k == 0) return cuts;
  const std::uint64_t c = last - margin + 1;
  // Values at or above the largest multiple of c would favour small remainders.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / c * c;
  cuts.reserve(k);
  for (std::uint64_t j = 0; cuts.size() < k; ++j) {
    unsigned char counter[8];
    for (int i = 0; i < 8; ++i) counter[i] = static_cast<unsigned char>(j >> (8 * i));
    const auto block = sys::Sha256().update(bytes_of(seed.data(), seed.size())).update(bytes_of(counter, 8)).digest();
    for (int w = 0; w < 4 && cuts.size() < k; ++w) {
      const std::uint64_t v = read_le64(block.data() + 8 * w);
      if (v >= limit) continue;
      const std::uint64_t candidate = margin + v % c;
      if (std::find(cuts.begin(), cuts.end(), candidate) == cuts.end()) cuts.push_back(candidate);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

}  // namespace qv::checks::lookahead
