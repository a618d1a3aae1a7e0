// The seal of a held-back test: whether the held-back rows stayed out of the
// agent's reach from registration to the test, and the reasons they may not
// have. This build never asserts a seal itself: every seal it makes reads
// not_sealed, with its reasons.
#pragma once

#include <string>
#include <vector>

#include "qv-journal/chains/shot_tested.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/trust.h"

namespace qv::vault {

using shots::Seal;
using shots::SealLevel;

// Adds the caller's reason (headless for user and headless callers,
// agent_not_contained for uncontained and outside ones), puts the known
// reasons first in their fixed order, each once, then the others in their
// order, and drops consecutive repeats.
Seal seal_with(trust::Caller caller, std::vector<std::string> breaks);

// {"level", "breaks", "asserted_by", "note"}: the seal statement of replies.
json::Value seal_json(SealLevel level, const std::vector<std::string>& breaks);

}  // namespace qv::vault
