// The C# generator: one console program (base class library only) that reads
// a long CSV of bars and prints every universe symbol's target position per
// date; Qn (the runtime) and Strategy.Run can be lifted into other hosts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-export/common/registry.h"
#include "qv-strategy/ir.h"

namespace qv::exporter::cs {

// "new string[] { " + the quoted texts joined by ", " + " }".
std::string arr(const std::vector<std::string>& texts);
// Each spec with the runtime call that computes it; a spec without a ticker
// reads `source`.
std::vector<std::pair<const common::SeriesSpec*, std::string>> series_exprs(
    const std::vector<common::SeriesSpec>& specs, std::string_view source);
// A validated description; C# expresses every one.
std::string export_csharp(const ir::Strategy& s);

}  // namespace qv::exporter::cs
