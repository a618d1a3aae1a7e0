/*
 * Rewrites a tripwire report for the reply and names its refusals for use in a sentence. Kinds are
 * matched against fixed lists, while attempted actions pass through as cut and escaped text.
 * refused_kinds works on the output of tripwire_view, not on the raw report, so the words it joins
 * have already been matched.
 */
#include "quorvel-mcp/views/tripwire_view.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/hints/next_texts.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

constexpr std::array<std::string_view, 6> kRefusals = {
    "strategy read data outside the engine", "used the network",       "ran a process",
    "used native memory",                    "strategy inspected the engine", "tripwire tampered"};
constexpr std::array<std::string_view, 3> kSeen = {"run", "checks", "confirm"};
constexpr std::size_t kMaxTried = 16;

// Read leniently, as the report view it is part of: words the view does not
// know and members of the wrong type are left out, never a failure.

template <std::size_t N>
json::Array known_words(const json::Value* list, const std::array<std::string_view, N>& known) {
  json::Array out;
  if (!list || !list->is_array()) return out;
  for (const auto& element : list->as_array()) {
    const auto text = lenient::text(&element);
    // Text that is missing becomes an empty string, which matches no known word, so such an
    // element keeps its place as "other".
    const auto found = std::find(known.begin(), known.end(), text.value_or(""));
    out.emplace_back(found == known.end() ? std::string_view("other") : *found);
  }
  return out;
}

}  // namespace

json::Value tripwire_view(const json::Value* tripwire) {
  if (!tripwire || !tripwire->is_object()) return json::Value();
  json::Array tried;
  if (const auto* list = lenient::member(tripwire, "tried"); list && list->is_array()) {
    for (const auto& element : list->as_array()) {
      // Counts only the texts taken, so skipped elements use up none of the 16 places.
      if (tried.size() == kMaxTried) break;
      if (const auto text = lenient::text(&element))
        tried.emplace_back(json::Object{{"untrusted_text", text::untrusted_up_to(*text, 256)}});
    }
  }
  return json::Object{{"refused", known_words(lenient::member(tripwire, "refused"), kRefusals)},
                      {"seen", known_words(lenient::member(tripwire, "seen"), kSeen)},
                      {"tried", std::move(tried)}};
}

std::string refused_kinds(const json::Value& view) {
  std::vector<std::string> kinds;
  // Leaves out "other", so ["used the network","other"] names only the network refusal and
  // ["other"] gives an empty string.
  if (const auto* refused = lenient::member(&view, "refused"); refused && refused->is_array())
    for (const auto& word : refused->as_array())
      if (word.is_string() && word.as_string() != "other") kinds.push_back(word.as_string());
  return kinds.empty() ? std::string() : " (" + next::and_list(kinds) + ")";
}

}  // namespace qv::mcp::tools
