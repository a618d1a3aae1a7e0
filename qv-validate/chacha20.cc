#include "qv-validate/chacha20.h"

#include <bit>

namespace qv::bootstrap {
namespace {

constexpr std::size_t kLanes = 4;
using Lanes = std::uint32_t[kLanes];

[[gnu::always_inline]] inline void add_xor_rotate(Lanes& a, const Lanes& b, Lanes& d, int r) {
  for (std::size_t l = 0; l < kLanes; ++l) {
    a[l] += b[l];
    d[l] = std::rotl(d[l] ^ a[l], r);
  }
}

// One quarter round on four words of each of the lanes' blocks.
[[gnu::always_inline]] inline void quarter(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  add_xor_rotate(a, b, d, 16);
  add_xor_rotate(c, d, b, 12);
  add_xor_rotate(a, b, d, 8);
  add_xor_rotate(c, d, b, 7);
}

}  // namespace

ChaCha20 ChaCha20::from_seed(std::uint64_t seed) {
  Key key;
  std::uint64_t x = seed;
  for (auto& w : key) {
    x = x * 6364136223846793005ULL + 11634580027462260723ULL;
    const auto shifted = static_cast<std::uint32_t>(((x >> 18) ^ x) >> 27);
    w = std::rotr(shifted, static_cast<int>(x >> 59));
  }
  return ChaCha20(key);
}

void ChaCha20::refill() {
  static_assert(kBlocks == kLanes);
  std::uint32_t s[16][kLanes];
  const std::uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t l = 0; l < kLanes; ++l) {
    const std::uint64_t counter = counter_ + l;
    for (int i = 0; i < 4; ++i) s[i][l] = constants[i];
    for (int i = 0; i < 8; ++i) s[4 + i][l] = key_[i];
    s[12][l] = static_cast<std::uint32_t>(counter);
    s[13][l] = static_cast<std::uint32_t>(counter >> 32);
    s[14][l] = 0;
    s[15][l] = 0;
  }
  std::uint32_t x[16][kLanes];
  for (int i = 0; i < 16; ++i) {
    for (std::size_t l = 0; l < kLanes; ++l) x[i][l] = s[i][l];
  }
  for (int round = 0; round < 10; ++round) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t l = 0; l < kLanes; ++l) {
    for (int i = 0; i < 16; ++i) words_[16 * l + i] = x[i][l] + s[i][l];
  }
  counter_ += kBlocks;
  pos_ = 0;
}

std::uint64_t ChaCha20::next_u64() {
  if (pos_ >= words_.size()) refill();
  const std::uint64_t lo = words_[pos_], hi = words_[pos_ + 1];
  pos_ += 2;
  return lo | (hi << 32);
}

}  // namespace qv::bootstrap
