// gate::journal_error — a file store's JournalError as the request's error
// answer: its display text as the message, the code and kind of its row.
#pragma once

#include "qv-journal/store/journal_error.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::gate {

RpcError journal_error(const JournalError& error);

}  // namespace qv::gate
