// Cutting a data file into its discovery part and its held-back tail, and
// storing the slice in the vault, unless the vault holds that data already.
//
// The file must carry one fair confirmation shot on its last half: at least
// 150 bars there, spanning enough calendar time for the bar size. Every cut
// of every process is serialised on the vault's slices.lock, polled to a
// 30 s deadline so that a stuck holder cannot hang registrations; under it
// an equal slice is reused, and the vault's integrity and capacity are
// checked before anything is written. A slice once stored stays.
#pragma once

#include <string>
#include <string_view>

#include "qv-journal/vault/market_tag.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

struct CutRequest {
  std::string root;             // the project's folder
  std::string data_path;        // as the request gave it: what is read
  std::string stored_path;      // its checked form: what the record keeps
  std::string project_hash;
  MarketTag market = MarketTag::unset;
  MarketSource market_source = MarketSource::unset;
};

Result<vault::SliceRecord> split_and_store(const vault::Vault& vault, const CutRequest& request);

}  // namespace qv::ideas
