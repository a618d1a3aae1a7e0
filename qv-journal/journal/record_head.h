// The head every record line of the journal (a tripwire, a failed look-ahead
// check) begins with: only its own members, its kind, the run it is of and a
// finite time. Each record reads the rest of its members itself.
#pragma once

#include <span>
#include <string_view>

#include "qv-json/pyjson.h"

namespace qv::chain {

// Whether `line` holds no member outside `keys` and a `kind` of `kind`, a
// `run_id` that is a run id and a finite float `ts`.
bool record_head(const pyjson::PyJson& line, std::span<const std::string_view> keys, std::string_view kind);

}  // namespace qv::chain
