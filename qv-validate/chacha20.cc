#include "qv-validate/chacha20.h"

#include <bit>

namespace qv::bootstrap {
namespace {

void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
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
  std::array<std::uint32_t, 16> s = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) s[4 + i] = key_[i];
  s[12] = static_cast<std::uint32_t>(counter_);
  s[13] = static_cast<std::uint32_t>(counter_ >> 32);
  s[14] = 0;
  s[15] = 0;
  std::array<std::uint32_t, 16> x = s;
  for (int round = 0; round < 10; ++round) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) block_[i] = x[i] + s[i];
  ++counter_;
  pos_ = 0;
}

std::uint64_t ChaCha20::next_u64() {
  if (pos_ >= 16) refill();
  const std::uint64_t lo = block_[pos_], hi = block_[pos_ + 1];
  pos_ += 2;
  return lo | (hi << 32);
}

}  // namespace qv::bootstrap
