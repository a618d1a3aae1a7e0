// card.render: the result card of a run that validate.report graded in this
// engine process, drawn from that kept reply, the backtest's figures when
// this engine ran the run, and a growth curve from its stored returns.
// Refused with not_validated_here for a run this engine has no report of.
#pragma once

#include "quorvel-engine/core/method.h"

namespace qv::card {

Result<> card_render(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::card
