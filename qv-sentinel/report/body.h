// The analysis body: the work of the "qv-sentinel" thread for one review,
// over the newline-normalised text.
#pragma once

#include <expected>
#include <string_view>

#include "qv-sentinel/report/report.h"
#include "qv-sys/cancel.h"

namespace qv::report {

std::expected<Report, SentinelError> analysis_body(std::string_view text, const sys::CancelToken& cancel);

}  // namespace qv::report
