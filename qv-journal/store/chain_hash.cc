#include "qv-journal/store/chain_hash.h"

namespace qv::chain {

std::string sha(std::string_view bytes) { return "sha256:" + sys::sha256_hex(bytes); }

std::string digest_str(const sys::Sha256& state) { return "sha256:" + sys::hex(state.digest()); }

bool is_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace qv::chain
