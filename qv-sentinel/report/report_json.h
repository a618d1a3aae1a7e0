// The JSON forms of a review's pieces, as the scan reply writes them.
#pragma once

#include "qv-json/value.h"
#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/report/report.h"

namespace qv::report {

// rule, severity, message, line, col, then endLine, endCol and ref when present.
json::Value finding_json(const analyzer::Finding& finding);
// Numbers as numbers (an int beyond 64 bits as its decimal text, a float
// that is not finite as null), texts as texts with any lone surrogate as
// U+FFFD.
json::Value params_json(const Params& params);
// line, col and message of a syntax error.
json::Value syntax_at_json(const SyntaxAt& at);
// findings, params, structureHash, syntaxError / syntaxErrorAt /
// hashUnstable / analysisSkipped when set, suppressed_errors.
json::Value report_json(const Report& report);

}  // namespace qv::report
