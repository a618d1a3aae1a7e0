// The ChaCha20 keystream (20 rounds, 64-bit block counter in words 12-13,
// nonce 0 in words 14-15) read as little-endian 64-bit words, keyed from a
// 64-bit seed by PCG32 steps, so that a seed gives the same numbers on every
// machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::bootstrap {

class ChaCha20 {
 public:
  using Key = std::array<std::uint32_t, 8>;
  explicit ChaCha20(const Key& key) : key_(key) {}
  static ChaCha20 from_seed(std::uint64_t seed);

  std::uint64_t next_u64();
  // The next out.size() numbers of the stream, as as many next_u64 calls
  // would give them, worked out eight blocks at a time where the machine can.
  void fill(std::span<std::uint64_t> out);

 private:
  // Four consecutive blocks at once: their words sit in lanes, side by side.
  static constexpr std::size_t kBlocks = 4;
  static void four_blocks(const Key& key, std::uint64_t counter, std::uint32_t* words);
  void refill();

  Key key_;
  std::uint64_t counter_ = 0;
  std::array<std::uint32_t, 16 * kBlocks> words_{};
  std::size_t pos_ = 16 * kBlocks;  // words already used
};

}  // namespace qv::bootstrap
