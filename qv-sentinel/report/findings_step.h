// The findings step of a review: the rule engine over the module, then the
// "qn: ignore" comments applied to what it found.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/pyast.h"
#include "qv-sentinel/report/suppressions.h"
#include "qv-sys/cancel.h"

namespace qv::report {

struct Findings {
  std::vector<analyzer::Finding> kept;        // every severity, not silenced
  std::vector<analyzer::Finding> suppressed;  // silenced errors only
};

// A cancelled token stops the rule engine early; the caller then drops what
// it found.
Findings run(const pyast::Node& module, std::string_view text, const std::vector<CommentRange>& comments,
             const sys::CancelToken* cancel = nullptr);

// Splits sorted findings by the suppression comments: a silenced warning or
// hint disappears; a silenced error moves to the suppressed list.
Findings apply_suppressions(std::vector<analyzer::Finding> findings, const SuppressionMap& map);

}  // namespace qv::report
