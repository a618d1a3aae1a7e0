// The slice families a new held-back slice belongs to: those of the earlier
// slices whose data it shares, so that shots on overlapping data are
// counted together, or one new family.
//
// Earlier slices are compared through their refs.bin (or, for records from
// before it, the reference series of their record). A refs.bin that is
// missing, a link, over 256 MiB, not its record's hash or not decodable
// refuses the cut: a broken vault cannot vouch for which data is new.
#pragma once

#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

// -32071 data_changed: a held-back record of the vault was changed or removed.
RpcError vault_record_changed();
// -32071 invalid_input: the data's bars, their times or their reference
// returns could not be made out.
RpcError unreadable_data();
// -32071 old_slice_record: a record of an older build, version 2 or below,
// holds exactly 64 family ids, which that build may have cut from more.
RpcError old_slice_record();
bool old_and_full(const vault::SliceRecord& record);

// 1 to 64 family ids, sorted: those the new slice (`record`, of which the
// boundary counts, over `dataset`) shares with earlier ones, or one new id.
Result<std::vector<std::string>> join_families(const vault::Vault& vault, const vault::SliceRecord& record,
                                               const Dataset& dataset);

}  // namespace qv::ideas
