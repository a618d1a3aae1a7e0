/*
 * Counts the runs tagged with an idea, adding 0 or 1 per run: the scan of a run stops at its first
 * tag, matching or not.
 */
#include "quorvel-engine/confirm/idea_tries.h"

namespace qv::confirm {

std::uint64_t idea_tries(const std::vector<JournalEntry>& runs, std::string_view idea_id) {
  std::uint64_t tries = 0;
  for (const JournalEntry& run : runs) {
    for (const auto& [key, value] : run.params) {
      if (key != "_lab_idea_id") continue;
      tries += value.kind() == pyjson::PyJson::Kind::Str && value.as_str() == idea_id;
      break;
    }
  }
  return tries;
}

}  // namespace qv::confirm
