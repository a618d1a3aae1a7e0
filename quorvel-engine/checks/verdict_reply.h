// The verdict.checks reply and its busy refusal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-engine/checks/verdict_row.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::verdict_wire {

// Labels are cut to this many characters on the wire.
inline constexpr std::size_t kLabelChars = 300;

// -32014 `busy` with the message.
RpcError busy(std::string message);

// {"run_id", "gating": false, "rows": [{"name", "status", "label"}]}.
json::Value reply(std::string_view run_id, const std::vector<Row>& rows);

// A label as the wire shows it: control, invisible and direction characters
// become spaces; past 300 characters the text is cut and "…" appended.
std::string wire_label(std::string_view label);

}  // namespace qv::verdict_wire
