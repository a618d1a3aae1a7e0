// A data.load reply as the agent reads it: symbols with rows, fields and
// date range, the quality findings as blocking or warning, the fingerprint
// and the frequency. Symbol names and finding messages come from the user's
// file and travel only as untrusted text; unknown finding codes are "other".
#pragma once

#include <cstdint>

#include "qv-json/value.h"

namespace qv::mcp::tools {

struct DataView {
  json::Value view;
  std::uint64_t blocking = 0;
  // Rows times the greater of fields and 1 over every symbol of the reply,
  // listed or not, saturating at 2^64 - 1.
  std::uint64_t cells = 0;
};

DataView data_view(const json::Value& reply);

}  // namespace qv::mcp::tools
