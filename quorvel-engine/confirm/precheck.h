// The confirm precheck: without spending anything, whether the idea named by
// a confirm request may take its one shot now. It answers at once for an
// idea that has its result, says when its shot is already spent, refuses a
// run, data, code or family that does not allow a shot, and otherwise
// gathers the Ready state of the shot. It writes only repairs (reaped shots,
// restored confirm rows) and the confirm row of a repeat.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "qv-journal/journal/journal.h"
#include "qv-json/value.h"
#include "quorvel-engine/confirm/confirm_params.h"
#include "quorvel-engine/confirm/ready.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::confirm {

namespace pre {
// The whole reply: a stored result or a repeat's answer.
struct Answer {
  json::Value value;
};
// The idea's shot is in the shots chain and the idea is not closed.
struct Existing {};
}  // namespace pre

using Pre = std::variant<pre::Answer, pre::Existing, std::shared_ptr<const Ready>>;

// Runs on the blocking pool; `root` is the open project's folder.
Result<Pre> precheck(const ConfirmParams& params, const std::string& root, const Journal& journal);

// -32070 run_not_in_idea.
RpcError run_not_in_idea();

}  // namespace qv::confirm
