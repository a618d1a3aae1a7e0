// Test helper: a set of keys as one sorted, comma-separated text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "qv-sentinel/facts/record.h"

namespace qv::sentinel_testing {

inline std::string sorted_keys(const facts::TextSet& s) {
  std::vector<std::string> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& k : v) out += (out.empty() ? "" : ",") + k;
  return out;
}

}  // namespace qv::sentinel_testing
