/*
 * Shrinks a JSON reply by measuring its compact text and cutting arrays in half. Each pass of fit
 * searches the current value afresh for its longest array, takes the path that find_largest_array
 * recorded and walks it again with follow to reach the array for writing. Sorting comes first,
 * since ties go to the array met first.
 */
#include "quorvel-mcp/core/fit.h"

#include <utility>

#include "qv-json/writer.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::text {
namespace {

constexpr int kMaxHalvings = 64;

// Written with its members already in name order, because fit returns it without sorting again.
json::Value too_large() {
  return json::Object{
      {"error", json::Object{{"fix", "Ask for less (a smaller grid, or one run)."},
                             {"kind", "too_large"},
                             {"message", "The result is larger than 64 KB."}}},
      {"ok", false},
  };
}

// Checks nothing on the way: the path must come from a search of this same value, unchanged since.
json::Value* follow(json::Value& root, const std::vector<Step>& path) {
  json::Value* at = &root;
  for (const Step& step : path) {
    if (const auto* name = std::get_if<std::string>(&step)) {
      at = at->as_object().find(*name);
    } else {
      at = &at->as_array()[std::get<std::size_t>(step)];
    }
  }
  return at;
}

}  // namespace

void find_largest_array(const json::Value& value, std::vector<Step>& path, std::optional<LargestArray>& best) {
  if (value.is_array()) {
    const auto& elements = value.as_array();
    // With two or more elements, halving leaves at least one.
    if (elements.size() >= 2) {
      const std::size_t length = json::write(value).size();
      // The strict comparison keeps the first array on a tie. An enclosing array is longer than
      // what it holds, so an inner one wins only if the arrays around it have a single element.
      if (!best || length > best->length) best = LargestArray{length, path};
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      path.emplace_back(i);
      find_largest_array(elements[i], path, best);
      path.pop_back();
    }
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.as_object()) {
      path.emplace_back(name);
      find_largest_array(member, path, best);
      path.pop_back();
    }
  }
}

json::Value fit(json::Value value) {
  value = sorted(std::move(value));
  bool halved = false;
  for (int pass = 0; pass < kMaxHalvings; ++pass) {
    if (json::write(value).size() <= kReplyCap) break;
    std::vector<Step> path;
    std::optional<LargestArray> best;
    find_largest_array(value, path, best);
    if (!best) return too_large();
    auto& elements = follow(value, best->path)->as_array();
    elements.resize(elements.size() / 2);
    halved = true;
  }
  if (halved && value.is_object()) value.as_object().set("truncated", true);
  return sorted(std::move(value));
}

}  // namespace qv::mcp::text
