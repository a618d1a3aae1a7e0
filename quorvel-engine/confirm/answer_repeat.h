// The answer to a confirm that repeats an earlier shot on the same data:
// the idea's confirm row is recorded from that shot's grade, capped at
// Promising (a second look at the same tail cannot confirm), and the idea's
// stored result answers. No shot is spent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv-journal/chains/idea_log.h"
#include "qv-journal/chains/shots_state.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "quorvel-engine/confirm/stored_result.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

struct RepeatOf {
  std::string idea_id;
  std::string run_id;
  std::string code_id;
  std::vector<std::string> seal_breaks;
  Discovery discovery;  // the stored result's counts and visible-symbol facts
  trust::Caller caller = trust::Caller::user;
};

// The confirm row stays written when the stored result then fails.
Result<> answer_repeat(const vault::Vault& vault, const ideas::IdeaLog& log, const shots::Shots& shots,
                       const vault::SliceRecord& slice, std::uint64_t earlier_shot, const RepeatOf& repeat);

}  // namespace qv::confirm
