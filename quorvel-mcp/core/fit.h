// text::fit — the 64 KB cap on every JSON reply to the agent.
//
// The largest array (by compact text, first met on ties, never one of a
// single element) is halved until the reply fits, at most 64 times; an
// object that lost rows says so with `truncated` true. A reply with no array
// left to halve becomes the `too_large` error object. Members are put in name
// order first, so the search meets arrays in the order the agent reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv-json/value.h"

namespace qv::mcp::text {

inline constexpr std::size_t kReplyCap = 65536;

json::Value fit(json::Value value);

// One step of a path into a value: a member name or an array index.
using Step = std::variant<std::string, std::size_t>;

struct LargestArray {
  std::size_t length = 0;
  std::vector<Step> path;
};

// Updates best with the largest array of two or more elements below value.
void find_largest_array(const json::Value& value, std::vector<Step>& path, std::optional<LargestArray>& best);

}  // namespace qv::mcp::text
