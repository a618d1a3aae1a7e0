#include "qv-journal/store/chain_hash.h"

#include <array>

#include "qv-sys/hex_text.h"

namespace qv::chain {

namespace {

constexpr std::string_view kPrefix = sys::kSha256Prefix;

// Each byte's value as a lowercase hex digit, or -1.
constexpr std::array<signed char, 256> kHexDigits = [] {
  std::array<signed char, 256> out{};
  out.fill(-1);
  for (int c = '0'; c <= '9'; ++c) out[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) out[c] = static_cast<signed char>(c - 'a' + 10);
  return out;
}();

int hex_digit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

}  // namespace

std::string sha(std::string_view bytes) { return digest_str(sys::sha256(bytes)); }

std::string digest_str(const sys::Sha256& state) { return digest_str(state.digest()); }

std::string digest_str(const Digest& digest) {
  // One allocation: this is the text of every line a scan reads.
  std::string out;
  out.reserve(kPrefix.size() + 2 * digest.size());
  out += kPrefix;
  sys::append_hex(out, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return out;
}

std::optional<Digest> digest_of_text(std::string_view text) {
  if (text.size() != kPrefix.size() + 64 || !text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  Digest out;
  int bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    bad |= high | low;  // negative once any digit is not one
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  if (bad < 0) return std::nullopt;
  return out;
}

bool is_id(std::string_view text) { return sys::is_lower_hex(text, 32); }

}  // namespace qv::chain
