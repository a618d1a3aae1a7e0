// What the sandbox refused a run's code, as the lab's replies show it: each
// kind, kind of run and attempt once, the attempts capped.
#pragma once

#include <vector>

#include "qv-journal/journal/tripwire_record.h"
#include "qv-json/value.h"

namespace qv::lab {

// {"refused", "seen", "tried"}, or null when nothing was refused.
json::Value tripwire_json(const std::vector<chain::Tripwire>& refusals);

}  // namespace qv::lab
