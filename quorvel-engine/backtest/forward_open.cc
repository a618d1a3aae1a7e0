/*
 * Opens a commitment by running its checks in a fixed order and answering with the first that
 * fails. The digest is recomputed from the decoded nonce and the stripped line before that line is
 * parsed, so no field is read from a line the commitment does not cover. The code identity is then
 * rebuilt from the request, and the fingerprint from that identity and the line's own dataset
 * hash. Only parameters that do not parse make the request itself an error.
 */
#include "quorvel-engine/backtest/forward_open.h"

#include "qv-journal/ledger/ledger_line.h"
#include "qv-sys/sha256.h"
#include "quorvel-engine/core/code_identity.h"
#include "quorvel-engine/core/params.h"

namespace qv::forward_open {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

json::Value refused(std::string_view word) { return json::Object{{"open", false}, {"refused", word}}; }

}  // namespace

std::optional<Bytes32> unhex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Bytes32 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The high digit comes first: "a1" gives 10 * 16 + 1 = 161, or 0xa1.
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view identity_refusal(std::string_view identity_error) {
  // Goes by the wording of the code identity's messages, so a change of wording there changes the
  // answer here. The phrases may stand anywhere, since a message can carry a prefix such as "bad
  // module pin: ".
  const bool about_pins = identity_error.contains("not a lowercase sha256 hex") ||
                          identity_error.contains("not a canonical project-relative path") ||
                          (identity_error.contains("more than ") && identity_error.ends_with(" pins"));
  return about_pins ? "bad_pins" : "code_id_mismatch";
}

json::Value forward_open(const OpenParams& p) {
  const std::string_view line = without_line_end(p.raw_line);
  const auto nonce = unhex32(p.fwd_nonce);
  // The commit is decoded only when the nonce was, so the one test below covers both and the nonce
  // can be dereferenced afterwards.
  const auto commit = nonce ? unhex32(p.commit) : std::nullopt;
  if (!commit) return refused("commit_mismatch");
  sys::Sha256 digest;
  digest.update(kDomainTag)
      .update(std::string_view(reinterpret_cast<const char*>(nonce->data()), nonce->size()))
      .update(line);
  if (digest.digest() != *commit) return refused("commit_mismatch");

  auto parsed = LedgerLine::parse(line);
  if (!parsed) return refused("not_a_ledger_line");
  if (parsed->kind != LineKind::trial) return refused("not_a_trial");
  if (!parsed->module_sha256) return refused("code_not_pinned");

  auto code_id = code_identity::code_id(p.pinned_sha256, p.entry, p.params, p.grid);
  if (!code_id) return refused(identity_refusal(code_id.error()));
  if (parsed->code_id != *code_id) return refused("code_id_mismatch");

  if (!parsed->dataset_sha256) return refused("fp_mismatch");
  auto fp = ledger::fingerprint(*code_id, *parsed->dataset_sha256);
  if (!fp || parsed->fp != *fp) return refused("fp_mismatch");
  return json::Object{{"open", true}};
}

}  // namespace qv::forward_open

namespace qv::methods {

Result<> forward_open_request(core::Engine&, const core::Ctx&, json::Value params, const trust::Trust&) {
  auto p = core::parse<forward_open::OpenParams>(params);
  if (!p) return std::unexpected(p.error());
  return forward_open::forward_open(*p);
}

}  // namespace qv::methods
