/*
 * Reads a run's id and parameters from a reply and writes them into views. params holds either a
 * plain object or a short reason for its absence: of_reply fills it, and between turns it into
 * params, or into null params with a params_note.
 */
#include "quorvel-mcp/views/run_ref.h"

#include <utility>

#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {

// Never fails: a member missing or malformed gives null or no reason.
RunRef RunRef::of_reply(const json::Value& run) {
  RunRef ref;
  ref.run_id = id_field(run, "run_id");
  if (const auto* params = lenient::member(run, "params"); params && params->is_object()) {
    auto plain = config::plain_params(params->as_object());
    if (plain) {
      ref.params = std::move(*plain);
    } else {
      ref.params = plain.error();
    }
  } else {
    const auto note = lenient::text(lenient::member(run, "params_note"));
    if (note == config::kTooLarge) {
      // The constant is stored, not the reply's text, because params keeps a string_view that
      // would dangle once the reply is gone. A note that matches neither constant is ignored.
      ref.params = config::kTooLarge;
    } else if (note == config::kNotPlain) {
      ref.params = config::kNotPlain;
    }
  }
  return ref;
}

json::Object RunRef::between(json::Value base, json::Value extra) const {
  json::Object out = base.is_object() ? std::move(base.as_object()) : json::Object{};
  out.set("run_id", run_id);
  if (const auto* plain = std::get_if<json::Object>(&params)) {
    // Copied, not moved, since between is const and the same RunRef may serve more than one view.
    out.set("params", *plain);
  } else {
    out.set("params", json::Value());
    out.set("params_note", std::get<std::string_view>(params));
  }
  if (code_sha256) out.set("code_sha256", *code_sha256);
  if (extra.is_object()) {
    for (auto& [name, value] : extra.as_object()) out.set(name, std::move(value));
  }
  return out;
}

}  // namespace qv::mcp::tools
