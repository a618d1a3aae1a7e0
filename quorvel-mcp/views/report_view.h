// The validation report of one run as the agent reads it, with the trial
// count and the next-step hint that go with it, from the engine's
// validate.report reply and its trial count, which the caller has read
// strictly (replies::ValidateReport). A reply of any shape gives a view and a
// hint.
#pragma once

#include <cstdint>

#include "qv-json/value.h"
#include "quorvel-mcp/views/run_ref.h"

namespace qv::mcp::tools {

struct ReportView {
  json::Value view;
  std::uint64_t trials = 0;  // the view's trials_counted
  json::Value next;
};

ReportView report_view(const RunRef& run, const json::Value& reply, std::uint64_t trials);

}  // namespace qv::mcp::tools
