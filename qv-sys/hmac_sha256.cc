/*
 * Keeps two running hashes, each begun with a block made from the key: message bytes go into the
 * inner one, and digest() feeds its result to the outer one.
 */
#include "qv-sys/hmac_sha256.h"

#include <array>
#include <string>

namespace qv::sys {

namespace {

constexpr std::size_t kBlock = 64;

std::string padded(std::string_view key, unsigned char pad) {
  // Starts as zeros, so a key shorter than 64 bytes, even an empty one, is zero-padded.
  std::array<unsigned char, kBlock> block{};
  if (key.size() > kBlock) {
    const auto d = Sha256().update(key).digest();
    std::copy(d.begin(), d.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::string out(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) out[i] = static_cast<char>(block[i] ^ pad);
  return out;
}

}  // namespace

HmacSha256::HmacSha256(std::string_view key) {
  inner_.update(padded(key, 0x36));
  outer_.update(padded(key, 0x5c));
}

HmacSha256& HmacSha256::update(std::string_view bytes) {
  inner_.update(bytes);
  return *this;
}

Sha256::Digest HmacSha256::digest() const {
  const auto inner = inner_.digest();
  // A copy, so the stored state stays as it was and digest() can be called again.
  Sha256 outer = outer_;
  outer.update({reinterpret_cast<const char*>(inner.data()), inner.size()});
  return outer.digest();
}

}  // namespace qv::sys
