#include "qv-journal/store/chain_hash.h"

namespace qv::chain {

namespace {

constexpr std::string_view kPrefix = "sha256:";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string sha(std::string_view bytes) { return digest_str(sys::sha256(bytes)); }

std::string digest_str(const sys::Sha256& state) { return digest_str(state.digest()); }

std::string digest_str(const Digest& digest) { return std::string(kPrefix) + sys::hex(digest); }

std::optional<Digest> digest_of_text(std::string_view text) {
  if (text.size() != kPrefix.size() + 64 || !text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  Digest out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return out;
}

bool is_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qv::chain
