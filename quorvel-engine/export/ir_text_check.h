// The text check on an incoming strategy description: every string value
// and key is refused when it holds a control, bidirectional or invisible
// character, or two question marks in a row (a trigraph in C-family output).
// Runs before the description is read.
#pragma once

#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::exports {

Result<void> check_ir_strings(const json::Value& ir);

}  // namespace qv::exports
