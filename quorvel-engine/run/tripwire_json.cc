/*
 * Merges the refusals of a run into three lists without repeats, each in the order its texts were
 * first met.
 */
#include "quorvel-engine/run/tripwire_json.h"

#include <algorithm>

namespace qv::lab {

json::Value tripwire_json(const std::vector<chain::Tripwire>& refusals) {
  if (refusals.empty()) return json::Value();
  json::Array refused, seen, tried;
  // A full list drops further texts without any sign: with a cap of 3, the texts a, b, a, c, d
  // leave a, b, c.
  auto add = [](json::Array& list, const std::string& text, std::size_t cap) {
    if (list.size() < cap && std::find(list.begin(), list.end(), json::Value(text)) == list.end())
      list.emplace_back(text);
  };
  for (const auto& t : refusals) {
    for (const auto& label : t.refused) add(refused, label, chain::kMaxTried);
    add(seen, t.seen, 3);
    for (const auto& text : t.tried) add(tried, text, chain::kMaxTried);
  }
  return json::Object{{"refused", std::move(refused)}, {"seen", std::move(seen)}, {"tried", std::move(tried)}};
}

}  // namespace qv::lab
