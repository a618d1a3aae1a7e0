#include "qv-validate/chacha20.h"

#include <bit>

namespace qv::bootstrap {
namespace {

// One word of each of four or eight consecutive blocks, side by side in a
// vector register.
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Lanes8 = std::uint32_t __attribute__((vector_size(32)));

template <int R, class V>
[[gnu::always_inline]] inline void add_xor_rotate(V& a, const V& b, V& d) {
  a += b;
  d ^= a;
  d = (d << R) | (d >> (32 - R));
}

// One quarter round on four words of each of the lanes' blocks.
template <class V>
[[gnu::always_inline]] inline void quarter(V& a, V& b, V& c, V& d) {
  add_xor_rotate<16>(a, b, d);
  add_xor_rotate<12>(c, d, b);
  add_xor_rotate<8>(a, b, d);
  add_xor_rotate<7>(c, d, b);
}

// The words of the blocks of V's lanes from `counter` on, each block's 16 in turn.
template <class V>
[[gnu::always_inline]] inline void blocks(const ChaCha20::Key& key, std::uint64_t counter, std::uint32_t* words) {
  constexpr std::size_t L = sizeof(V) / sizeof(std::uint32_t);
  V s[16];
  const std::uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t l = 0; l < L; ++l) {
    const std::uint64_t block = counter + l;
    for (int i = 0; i < 4; ++i) s[i][l] = constants[i];
    for (int i = 0; i < 8; ++i) s[4 + i][l] = key[i];
    s[12][l] = static_cast<std::uint32_t>(block);
    s[13][l] = static_cast<std::uint32_t>(block >> 32);
    s[14][l] = 0;
    s[15][l] = 0;
  }
  V x[16];
  for (int i = 0; i < 16; ++i) x[i] = s[i];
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
  for (int i = 0; i < 16; ++i) x[i] += s[i];
  for (std::size_t l = 0; l < L; ++l) {
    for (int i = 0; i < 16; ++i) words[16 * l + i] = x[i][l];
  }
}

// Eight blocks in the 256-bit registers of a machine that has them.
[[gnu::target("avx2")]] void eight_blocks_avx2(const ChaCha20::Key& key, std::uint64_t counter, std::uint32_t* words) {
  blocks<Lanes8>(key, counter, words);
}

// Asked in a static initializer, so the CPU's features are read first.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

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

void ChaCha20::four_blocks(const Key& key, std::uint64_t counter, std::uint32_t* words) {
  static_assert(kBlocks == 4);
  blocks<Lanes4>(key, counter, words);
}

void ChaCha20::refill() {
  four_blocks(key_, counter_, words_.data());
  counter_ += kBlocks;
  pos_ = 0;
}

void ChaCha20::fill(std::span<std::uint64_t> out) {
  std::size_t at = 0;
  while (at < out.size() && pos_ < words_.size()) out[at++] = next_u64();
  // With the buffer used up, eight whole blocks at a time follow from the
  // counter where the machine has the registers for them.
  if (kHasAvx2) {
    constexpr std::size_t kEight = 16 * 8 / 2;
    std::array<std::uint32_t, 16 * 8> words;
    for (; out.size() - at >= kEight; at += kEight) {
      eight_blocks_avx2(key_, counter_, words.data());
      counter_ += 8;
      for (std::size_t w = 0; w < kEight; ++w)
        out[at + w] = words[2 * w] | (static_cast<std::uint64_t>(words[2 * w + 1]) << 32);
    }
  }
  while (at < out.size()) out[at++] = next_u64();
}

std::uint64_t ChaCha20::next_u64() {
  if (pos_ >= words_.size()) refill();
  const std::uint64_t lo = words_[pos_], hi = words_[pos_ + 1];
  pos_ += 2;
  return lo | (hi << 32);
}

}  // namespace qv::bootstrap
