// The next-step hints that read a verdict: after lab_status, after a
// validation, and the Not proven yet hint both of them share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::mcp::next {

// runs: the runs in the project's journal (0: none); trials: the trials
// Quorvel counted for it, which the verdict's hint speaks of; label: the
// latest verdict's label.
json::Value after_status(bool project_open, std::uint64_t runs, std::uint64_t trials,
                         std::optional<std::string_view> label);

// failed, not_run and warned are check display names; only the four checks
// whose missing result the hint explains are kept of not_run. A warned
// check is named as a warning, never as a failure.
json::Value after_validate(std::string_view label, bool imported, std::uint64_t trials,
                           std::span<const std::string> failed, std::span<const std::string> not_run,
                           std::span<const std::string> warned = {});

// reason: what holds the grade short of Robust, a clause the hint gives
// after "but" (one of qv-replies/not_proven.h, as the validation text words
// it); none: a sample too short to say Robust.
json::Value not_proven_yet(std::uint64_t trials, bool can_confirm, std::optional<std::string_view> reason = {});

}  // namespace qv::mcp::next
