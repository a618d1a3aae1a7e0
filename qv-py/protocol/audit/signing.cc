#include "qv-py/protocol/audit/signing.h"

#include <openssl/evp.h>

#include <memory>

namespace qv::audit {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Signed mac_hex(const Key& key, const Digest& prev, std::string_view body) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Signed out{};
  unsigned int length = 0;
  // SHA-256 cannot fail on a live context; a missing context leaves a zero
  // digest, which no verifier accepts.
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1) {
    EVP_DigestUpdate(ctx.get(), key.data(), key.size());
    EVP_DigestUpdate(ctx.get(), prev.data(), prev.size());
    EVP_DigestUpdate(ctx.get(), body.data(), body.size());
    EVP_DigestFinal_ex(ctx.get(), out.digest.data(), &length);
  }
  out.signature.reserve(32);
  for (int i = 0; i < 16; ++i) {
    out.signature += kHex[out.digest[i] >> 4];
    out.signature += kHex[out.digest[i] & 15];
  }
  return out;
}

std::optional<Key> parse_key(std::string_view text) {
  if (text.size() < 32 || text.size() % 2 != 0) return std::nullopt;
  Key key;
  key.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return key;
}

std::string key_text(const Key& key) {
  std::string out;
  out.reserve(key.size() * 2);
  for (auto b : key) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace qv::audit
