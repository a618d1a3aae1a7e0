/*
 * Splits a ledger's bytes into lines, keeps those that parse together with a hash of their text,
 * and numbers distinct trial keys by first appearance. A line that fails to parse is dropped; if
 * it ends the bytes without a newline, it is also reported as a torn tail.
 */
#include "qv-journal/ledger/ledger_store.h"

#include "qv-journal/store/chain_hash.h"
#include "qv-sys/utf8.h"

namespace qv::ledger {

Scan scan(std::string_view bytes) {
  Scan out;
  out.ends_with_newline = bytes.empty() || bytes.ends_with('\n');
  const std::string text = sys::lossy_utf8(bytes, sys::Replace::maximal_prefix);
  const auto last_newline = bytes.rfind('\n');
  // An offset into the raw bytes, since replacing bad UTF-8 may change lengths: for "a\nb\n{x" it
  // is 4.
  const std::size_t torn_at = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const bool last = nl == std::string_view::npos || nl + 1 == rest.size();
    std::string_view piece = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (piece.empty()) continue;
    auto line = LedgerLine::parse(piece);
    if (!line) {
      if (last && !out.ends_with_newline) out.torn_tail = torn_at;
      continue;
    }
    if (line->kind == LineKind::trial && line->trial_key && !out.trial_keys.contains(*line->trial_key)) {
      // Keys a, b, a give a number 1 and b number 2; the repeat changes nothing.
      const std::uint64_t number = out.trial_keys.size() + 1;
      out.trial_keys.emplace(*line->trial_key, KeyInfo{number, line->seq});
    }
    out.lines.push_back({std::move(*line), chain::sha(piece)});
  }
  return out;
}

}  // namespace qv::ledger
