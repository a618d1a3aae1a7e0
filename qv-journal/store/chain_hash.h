// Hash and id texts shared by every store: "sha256:" links and 32-hex ids.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

namespace journal {
// Each byte as two lowercase hex digits.
std::string hex(std::string_view bytes);
}  // namespace journal

namespace chain {

// A running SHA-256.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Sha256& update(std::string_view bytes);
  // The digest of everything fed so far; the state itself is left as it is.
  std::array<unsigned char, 32> digest() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// "sha256:" and the lowercase hex SHA-256 of bytes.
std::string sha(std::string_view bytes);
// The same text for the digest of a running state.
std::string digest_str(const Sha256& state);
// Exactly 32 characters of 0-9 and a-f.
bool is_id(std::string_view text);

}  // namespace chain
}  // namespace qv
