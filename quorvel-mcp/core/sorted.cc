/*
 * Rebuilds a JSON value with object members in name order, calling itself for nested objects and
 * arrays; array elements keep their places and other values come back as they are.
 */
#include "quorvel-mcp/core/sorted.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv::mcp {

json::Value sorted(json::Value value) {
  if (value.is_array()) {
    for (auto& element : value.as_array()) element = sorted(std::move(element));
    return value;
  }
  if (!value.is_object()) return value;
  std::vector<json::Object::Member> members;
  members.reserve(value.as_object().size());
  for (auto& member : value.as_object()) members.emplace_back(member.first, sorted(std::move(member.second)));
  // Stable, so members that compare equal would keep their relative order.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Object out;
  out.reserve(members.size());
  for (auto& member : members) out.push_back(std::move(member.first), std::move(member.second));
  return out;
}

}  // namespace qv::mcp
