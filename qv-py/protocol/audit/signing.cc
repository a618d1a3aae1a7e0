/*
 * Computes the chained signature of an audit line and converts keys to and from hex text. Writer
 * and reader must feed mac_hex the same key, previous digest and body, or the signatures differ.
 */
#include "qv-py/protocol/audit/signing.h"

#include <algorithm>

#include "qv-sys/sha256.h"

namespace qv::audit {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Signed mac_hex(const Key& key, const Digest& prev, std::string_view body) {
  auto bytes = [](const auto& v) { return std::string_view(reinterpret_cast<const char*>(v.data()), v.size()); };
  Signed out{};
  const sys::Sha256::Digest d = sys::Sha256().update(bytes(key)).update(bytes(prev)).update(body).digest();
  std::copy(d.begin(), d.end(), out.digest.begin());
  // The signature shows the first 16 bytes as hex, while the full digest is returned for chaining
  // the next line.
  out.signature = sys::hex(bytes(d).substr(0, 16));
  return out;
}

std::optional<Key> parse_key(std::string_view text) {
  // At least 32 digits, meaning 16 bytes, and an even count, as each byte takes two: "fF" is 15 *
  // 16 + 15 = 255.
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
  return sys::hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace qv::audit
