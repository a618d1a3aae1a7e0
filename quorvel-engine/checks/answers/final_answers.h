// Final answers as the answers file keeps them: the code word of a reason,
// and the outcome a content's records give back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel-engine/checks/outcome.h"
#include "quorvel-engine/run/check_answers/body.h"

namespace qv::check_answers {

// "timeout", "budget", "cancel", "weights", "crash", the wrapped reason's
// code for a saved one, else "other".
std::string_view why_code(const checks::NotVerified& reason);

// A "fail" record of the content wins; else the first record's reason in its
// saved form; none without a record.
std::optional<checks::Outcome> final_of(const std::vector<FinalRec>& final, std::string_view content);

// Appends the record unless one with the same content and kind is there.
void push_final(Body& body, std::string_view content, std::string_view kind, std::string_view why);

}  // namespace qv::check_answers
