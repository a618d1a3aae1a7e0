// The held-back slice of a registered idea, as the vault holds it: the
// oldest checked record of the idea's slice id, with the idea's families
// and tail length. Used by backtest holds and by the confirm requests.
#pragma once

#include "qv-journal/chains/idea_row.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

// -32071 data_changed when no checked record matches the idea; -32071
// old_slice_record for a record of an older build whose family list may
// have been cut at 64.
Result<vault::SliceRecord> slice_of_idea(const vault::Vault& vault, const Idea& idea);

// -32071 data_changed "the vault's copy of this data is missing or changed".
RpcError held_back_refused();

}  // namespace qv::ideas
