// core::run_error — a strategy run's RunError as the request's error
// answer: its text as the message, the code and kind of its row, and its
// members in `data` after the kind.
#pragma once

#include "qv-py/run/run_error.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::core {

RpcError run_error(const RunError& error);

}  // namespace qv::core
