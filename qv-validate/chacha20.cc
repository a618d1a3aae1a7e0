#include "qv-validate/chacha20.h"

#include <bit>

namespace qv::bootstrap {
namespace {

// One quarter round on four words held in registers.
[[gnu::always_inline]] inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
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
  std::uint32_t x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3], x4 = s[4], x5 = s[5], x6 = s[6], x7 = s[7];
  std::uint32_t x8 = s[8], x9 = s[9], x10 = s[10], x11 = s[11], x12 = s[12], x13 = s[13], x14 = s[14], x15 = s[15];
  for (int round = 0; round < 10; ++round) {
    quarter(x0, x4, x8, x12);
    quarter(x1, x5, x9, x13);
    quarter(x2, x6, x10, x14);
    quarter(x3, x7, x11, x15);
    quarter(x0, x5, x10, x15);
    quarter(x1, x6, x11, x12);
    quarter(x2, x7, x8, x13);
    quarter(x3, x4, x9, x14);
  }
  const std::array<std::uint32_t, 16> x = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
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
