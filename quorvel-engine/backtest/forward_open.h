// forward.open: opens a forward commitment, the SHA-256 of a fixed domain tag,
// a 32-byte nonce and one trial-ledger line. The commitment opens when nonce
// and line give the digest, the line is a trial line, and the code identity
// and data fingerprint it records are those computed from the request. A
// failed opening is an answer naming why, never an error.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/method.h"

namespace qv::forward_open {

// The tag the party making the commitments uses too: 14 ASCII bytes.
inline constexpr std::string_view kDomainTag = "quorvel-fwd-v1";
static_assert(kDomainTag.size() == 14);

struct OpenParams {
  static constexpr std::string_view kName = "OpenParams";
  std::string commit;
  std::string fwd_nonce;
  std::string raw_line;
  std::map<std::string, std::string> pinned_sha256;
  std::string entry;
  json::Object params;
  std::optional<json::Object> grid;

  void fields(json::Record& r) {
    r.required("commit", commit)
        .required("fwd_nonce", fwd_nonce)
        .required("raw_line", raw_line)
        .required("pinned_sha256", pinned_sha256)
        .required("entry", entry)
        .required("params", params)
        .optional("grid", grid);
  }
};

using Bytes32 = std::array<unsigned char, 32>;

// Exactly 64 characters of 0-9 and a-f.
std::optional<Bytes32> unhex32(std::string_view text);

// The line without one trailing "\n", then one "\r" before it (or a lone "\r").
std::string_view without_line_end(std::string_view line);

// bad_pins for the code identity's refusals of pins, code_id_mismatch for
// those of the parameters.
std::string_view identity_refusal(std::string_view identity_error);

// {"open": true} or {"open": false, "refused": word}.
json::Value forward_open(const OpenParams& params);

}  // namespace qv::forward_open

namespace qv::methods {

Result<> forward_open_request(core::Engine& engine, const core::Ctx& ctx, json::Value params,
                              const trust::Trust& trust);

}  // namespace qv::methods
