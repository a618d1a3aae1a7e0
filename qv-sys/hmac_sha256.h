// HMAC-SHA256 (RFC 2104 over SHA-256, 64-byte blocks) as a running state, so
// that long inputs are fed in pieces.
#pragma once

#include <string_view>

#include "qv-sys/sha256.h"

namespace qv::sys {

class HmacSha256 {
 public:
  // A key longer than a block is hashed first, as the standard says.
  explicit HmacSha256(std::string_view key);
  HmacSha256& update(std::string_view bytes);
  Sha256::Digest digest() const;

 private:
  Sha256 inner_;
  Sha256 outer_;
};

}  // namespace qv::sys
