// SHA-256: a running state, and the lowercase hexadecimal digest of bytes or
// of a descriptor's contents. OpenSSL without SHA-256 is a broken install:
// the state and the one-shot digest throw std::runtime_error then.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qv::sys {

// Each byte as two lowercase hex digits.
std::string hex(std::string_view bytes);
// The same digits, added to out.
void append_hex(std::string& out, std::string_view bytes);

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Sha256& update(std::string_view bytes);
  // The digest of everything fed so far; the state itself is left as it is.
  Digest digest() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The digest as text, 64 lowercase hex digits.
std::string hex(const Sha256::Digest& digest);

Sha256::Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Reads the descriptor from its current offset to its end; the error is the
// read's errno.
std::expected<std::string, int> sha256_hex_of_fd(int fd);

}  // namespace qv::sys
