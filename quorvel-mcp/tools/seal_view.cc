#include "quorvel-mcp/tools/seal_view.h"

#include <array>
#include <string_view>

namespace qv::mcp::tools {
namespace {

constexpr std::size_t kMaxBreaks = 10;
constexpr std::array<std::string_view, 9> kBreaks = {
    "tail_in_project", "tail_tested",   "agent_not_contained", "headless",       "worker_not_sandboxed",
    "seen_by_uncontained", "uncontained_live", "tools_not_frozen", "vault_integrity",
};
constexpr std::string_view kSealedNote =
    "Sealed means Quorvel kept the held-back rows out of the agent's files and Quorvel's results, and the eval "
    "harness asserts that no unfenced agent ran since. A copy outside Quorvel (the file you imported from, a "
    "download, prices the agent already knows) is not checked.";
constexpr std::string_view kNotSealedNote = "The agent could read these rows, so this is not a test on unseen data.";

std::string_view break_word(const json::Value& v) {
  if (v.is_string()) {
    for (std::string_view known : kBreaks) {
      if (known == v.as_string()) return known;
    }
  }
  return "other";
}

}  // namespace

json::Value seal_view(const json::Value& seal) {
  json::Array breaks;
  bool sealed = false;
  json::Value asserted_by;
  if (seal.is_object() && !seal.as_object().empty()) {
    if (const auto* list = seal.find("breaks"); list && !list->is_null()) {
      if (list->is_array()) {
        for (std::size_t i = 0; i < list->as_array().size() && i < kMaxBreaks; ++i) {
          breaks.emplace_back(break_word(list->as_array()[i]));
        }
      } else {
        breaks.emplace_back("other");
      }
    }
    const auto* level = seal.find("level");
    sealed = level && level->is_string() && level->as_string() == "sealed" && breaks.empty();
    if (const auto* by = seal.find("asserted_by"); by && by->is_string() && by->as_string() == "harness") {
      asserted_by = "harness";
    }
  }
  return json::Object{
      {"asserted_by", std::move(asserted_by)},
      {"breaks", std::move(breaks)},
      {"level", sealed ? "sealed" : "not_sealed"},
      {"note", sealed ? kSealedNote : kNotSealedNote},
  };
}

}  // namespace qv::mcp::tools
