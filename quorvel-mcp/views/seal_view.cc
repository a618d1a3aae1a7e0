/*
 * Decides whether held-back rows may be called sealed and says so in fixed words. Break reasons
 * are mapped first, because the level depends on the resulting list as well as on the input's own
 * level. The chosen level then picks the note.
 */
#include "quorvel-mcp/views/seal_view.h"

#include <algorithm>
#include <array>

#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

constexpr std::size_t kMaxBreaks = 10;

constexpr std::array<std::string_view, 9> kBreaks = {
    "tail_in_project",      "tail_tested",        "agent_not_contained", "headless",       "worker_not_sandboxed",
    "seen_by_uncontained", "uncontained_live", "tools_not_frozen",    "vault_integrity",
};

constexpr std::string_view kSealedNote =
    "Sealed means Quorvel kept the held-back rows out of the agent's files and Quorvel's results, and the eval "
    "harness asserts that no unfenced agent ran since. A copy outside Quorvel (the file you imported from, a "
    "download, prices the agent already knows) is not checked.";
constexpr std::string_view kNotSealedNote = "The agent could read these rows, so this is not a test on unseen data.";

std::string_view known_break(const json::Value& reason) {
  // The returned view points into kBreaks, not into reason, so it stays valid after the input is
  // gone.
  if (reason.is_string()) {
    for (std::string_view known : kBreaks) {
      if (known == reason.as_string()) return known;
    }
  }
  return "other";
}

}  // namespace

// Read leniently, as the seal view asks: a member of the wrong type reads as
// missing (not sealed, "other", null), never a failure.
json::Value seal_view(const json::Value& seal) {
  json::Array breaks;
  if (const auto* list = lenient::member(seal, "breaks"); list && !list->is_null()) {
    if (list->is_array()) {
      const auto& reasons = list->as_array();
      // Reasons past the tenth are dropped, which can't change the level: one entry is enough to
      // deny it.
      for (std::size_t i = 0; i < std::min(reasons.size(), kMaxBreaks); ++i) breaks.emplace_back(known_break(reasons[i]));
    } else {
      // A malformed list counts as a break, so it can't pass as sealed.
      breaks.emplace_back("other");
    }
  }
  // Must run before breaks is moved into the reply. A level of "sealed" with one unknown reason
  // gives "not_sealed".
  const bool sealed = lenient::text(lenient::member(seal, "level")) == "sealed" && breaks.empty();
  const bool harness = lenient::text(lenient::member(seal, "asserted_by")) == "harness";
  return json::Object{
      {"asserted_by", harness ? json::Value("harness") : json::Value()},
      {"breaks", std::move(breaks)},
      {"level", sealed ? "sealed" : "not_sealed"},
      {"note", sealed ? kSealedNote : kNotSealedNote},
  };
}

}  // namespace qv::mcp::tools
