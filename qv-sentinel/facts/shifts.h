// Tests of single calls that need no module facts: reversed slices and the
// windows over them, full-sample statistics, wall-clock reads and
// annualising factors. Those that read the facts are members of Facts.
#pragma once

#include <optional>
#include <string_view>

#include "qv-sentinel/facts/record.h"
#include "qv-sentinel/pyast.h"

namespace qv::facts {

// Only x[::-1].
bool is_reversed_slice(const pyast::Node& node);
// A reversal wrapping a window taken over reversed data (a reversal, or a
// name of the given set).
bool reversed_window_hit(const pyast::Node& node, const TextSet& reversed);
// The root name of a mean, median, quantile, extreme or spread taken over
// the whole sample rather than a window or groups.
std::optional<std::string_view> full_stat_receiver(const pyast::Node& node);
bool is_wallclock_call(const pyast::Node& node);
// 252, 12, 52 or 365, as an int or float (never a bool).
bool num_in_annualizers(const pyast::Const& value);

}  // namespace qv::facts
