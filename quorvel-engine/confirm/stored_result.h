// The stored result of an idea whose shot is settled and recorded in the
// ideas chain: grade, family view, seal, discovery counts and the cost basis
// of its shot. Reads the vault's shots chain; writes nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "qv-journal/chains/ideas_state.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

struct Discovery {
  std::uint64_t trials_counted = 0;
  std::uint64_t idea_tries = 0;
  bool many_visible = false;  // more than one visible symbol
  std::uint64_t visible_symbols = 0;
};

Result<> stored_result(const vault::Vault& vault, const ideas::Ideas& ideas, const vault::SliceRecord& slice,
                       std::string_view idea_id, const Discovery& discovery, trust::Caller caller);

}  // namespace qv::confirm
