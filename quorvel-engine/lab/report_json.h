// The wire form of a lab validation's parts as validate.report answers
// them: check, not-run and gate rows, the report numbers and the lab grade
// record, members in their fixed order. A number that is not finite is null.
#pragma once

#include <span>

#include "qv-json/value.h"
#include "qv-validate/gates.h"
#include "qv-validate/grade.h"
#include "qv-validate/outcome.h"
#include "qv-validate/report.h"

namespace qv::lab {

// {"checks": [...], "numbers": {...}}
json::Value report_json(const report::ValidationReport& report);
json::Value not_run_json(std::span<const outcome::NotRun> not_run);
json::Value gates_json(std::span<const report::Gate> gates);
json::Value grade_json(const grade::Grade& grade);

}  // namespace qv::lab
