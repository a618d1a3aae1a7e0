/*
 * Computes SHA-256 through OpenSSL, either by feeding a running state or in one call, and writes
 * digests as hex. The running state owns its context and finishes on a copy, so it can be fed
 * further after a digest is read. The one-shot path reuses a context per thread instead of
 * allocating one for each text. Descriptors are read in chunks through the running state.
 */
#include "qv-sys/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qv::sys {

namespace {

// Fetched once: the implicit fetch of EVP_sha256() costs more than hashing
// a journal line.
const EVP_MD* sha256_md() {
  // A failed fetch is remembered too: the null stays for the life of the process, and each caller
  // throws on it.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

std::string hex(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte such as 0xA0 would be negative and index before the table;
    // unsigned, it gives 10 and 0, so "a0".
    auto b = static_cast<unsigned char>(bytes[i]);
    out[at + 2 * i] = digits[b >> 4];
    out[at + 2 * i + 1] = digits[b & 0xF];
  }
}

std::string hex(const Sha256::Digest& digest) {
  return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr || sha256_md() == nullptr || EVP_DigestInit_ex2(ctx_->md, sha256_md(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is unavailable");
}

Sha256::Sha256(const Sha256& other) : ctx_(std::make_unique<Ctx>()) {
  if (ctx_->md == nullptr || EVP_MD_CTX_copy_ex(ctx_->md, other.ctx_->md) != 1)
    throw std::runtime_error("SHA-256 state cannot be copied");
}

Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is made first and then moved in, so a copy that throws leaves this state unchanged.
  if (this != &other) *this = Sha256(other);
  return *this;
}

Sha256::~Sha256() = default;
// A moved-from state has no context: it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
  return *this;
}

Sha256::Digest Sha256::digest() const {
  // Finalizing ends a context's use for further input, so it is done on a copy.
  Sha256 copy(*this);
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy.ctx_->md, out.data(), &len);
  return out;
}

Sha256::Digest sha256(std::string_view bytes) {
  // One context per thread, set up again for each text.
  struct Owned {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Owned() { EVP_MD_CTX_free(md); }
  };
  // Initializing again discards whatever an earlier call left, even one that threw halfway.
  thread_local Owned ctx;
  Sha256::Digest out{};
  unsigned int len = 0;
  if (ctx.md == nullptr || sha256_md() == nullptr || EVP_DigestInit_ex2(ctx.md, sha256_md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.md, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.md, out.data(), &len) != 1)
    throw std::runtime_error("SHA-256 is unavailable");
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

std::expected<std::string, int> sha256_hex_of_fd(int fd) {
  Sha256 state;
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      // A signal interrupted the read before any bytes came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    state.update(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  return hex(state.digest());
}

}  // namespace qv::sys
