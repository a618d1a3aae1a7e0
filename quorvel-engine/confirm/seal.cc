/*
 * Builds the list of reasons why a held-back test is not sealed, and renders a seal as JSON for
 * replies. The first step adds the caller's reason and sorts the words; the second picks the
 * asserting party and the note from the level alone.
 */
#include "quorvel-engine/confirm/seal.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qv::vault {

namespace {

// The order here is the order in which reasons are reported, so moving an entry changes the
// replies.
constexpr std::array<std::string_view, 6> kKnownBreaks = {"tail_in_project",      "tail_tested",
                                                          "agent_not_contained",  "headless",
                                                          "worker_not_sandboxed", "vault_integrity"};

constexpr std::string_view kSealedNote =
    "Sealed means Quorvel kept the held-back rows out of the agent's files and Quorvel's results, and saw no "
    "unfenced agent since. A copy outside Quorvel (the file you imported from, a download, prices the agent "
    "already knows) is not checked.";
constexpr std::string_view kNotSealedNote = "The agent could read these rows, so this is not a test on unseen data.";

bool known(std::string_view word) { return std::ranges::find(kKnownBreaks, word) != kKnownBreaks.end(); }

}  // namespace

Seal seal_with(trust::Caller caller, std::vector<std::string> breaks) {
  switch (caller) {
    case trust::Caller::user:
    case trust::Caller::headless: breaks.emplace_back("headless"); break;
    case trust::Caller::uncontained:
    case trust::Caller::outside: breaks.emplace_back("agent_not_contained"); break;
    // Adds no reason, so the list may end up empty; the level returned is not_sealed all the same.
    case trust::Caller::contained: break;
  }
  std::vector<std::string> ordered;
  // Walking the table and not the input puts known words in table order and collapses their
  // repeats, wherever they stood.
  for (std::string_view word : kKnownBreaks)
    if (std::ranges::find(breaks, word) != breaks.end()) ordered.emplace_back(word);
  // This loop moves words out of breaks, so it must come after the search above, which still reads
  // them.
  for (std::string& word : breaks)
    if (!known(word)) ordered.push_back(std::move(word));
  // Only neighbours are merged: an unknown word given twice in a row is kept once, but
  // "python.run", "x", "python.run" stays as three.
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  return {SealLevel::not_sealed, std::move(ordered)};
}

json::Value seal_json(SealLevel level, const std::vector<std::string>& breaks) {
  const bool sealed = level == SealLevel::sealed;
  json::Array words(breaks.begin(), breaks.end());
  return json::Object{{"level", shots::word(level)},
                      {"breaks", std::move(words)},
                      {"asserted_by", sealed ? json::Value("harness") : json::Value(nullptr)},
                      {"note", sealed ? kSealedNote : kNotSealedNote}};
}

}  // namespace qv::vault
