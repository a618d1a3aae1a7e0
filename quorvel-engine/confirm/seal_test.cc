/*
 * Checks the order and merging of seal reasons for each kind of caller, and the exact JSON text of
 * both seal statements.
 */
#include "quorvel-engine/confirm/seal.h"

#include <gtest/gtest.h>

#include "qv-json/writer.h"

namespace qv::vault {
namespace {

using trust::Caller;
using Words = std::vector<std::string>;

TEST(SealTest, CallerReasonJoinsTheKnownOrderAndNoSealIsAssertedHere) {
  struct Case {
    Caller caller;
    Words given, expected;
  };
  // In the second row the user caller adds "headless"; "tail_tested" comes before it in the fixed
  // table, and "python.run", which is not in the table, goes last. The fourth row shows that a
  // reason already given is not doubled when the caller adds it again. The two "python.run" rows
  // differ only in whether the repeats are neighbours.
  const std::vector<Case> cases = {
      {Caller::contained, {}, {}},
      {Caller::user, {"python.run", "tail_tested"}, {"tail_tested", "headless", "python.run"}},
      {Caller::headless, {}, {"headless"}},
      {Caller::outside, {"agent_not_contained"}, {"agent_not_contained"}},
      {Caller::uncontained, {"vault_integrity", "tail_in_project"}, {"tail_in_project", "agent_not_contained", "vault_integrity"}},
      {Caller::contained, {"python.run", "python.run"}, {"python.run"}},
      {Caller::contained, {"python.run", "x", "python.run"}, {"python.run", "x", "python.run"}},
      {Caller::contained, {"worker_not_sandboxed", "tail_tested", "tail_tested"}, {"tail_tested", "worker_not_sandboxed"}},
  };
  for (const Case& c : cases) {
    Seal seal = seal_with(c.caller, c.given);
    EXPECT_EQ(seal.breaks, c.expected) << trust::caller_name(c.caller);
    // The level is checked for every caller, including the contained one with no reasons at all.
    EXPECT_EQ(seal.level, SealLevel::not_sealed);
  }
}

TEST(SealTest, StatementNamesWhoAssertedASealAndWhatItMeans) {
  // The sealed level is passed in directly, since seal_with returns only not_sealed. Comparing the
  // whole text pins the key order and the wording of the note too.
  EXPECT_EQ(json::write(seal_json(SealLevel::sealed, {})),
            R"({"level":"sealed","breaks":[],"asserted_by":"harness","note":"Sealed means Quorvel kept the held-back )"
            R"(rows out of the agent's files and Quorvel's results, and saw no unfenced agent since. A copy outside )"
            R"(Quorvel (the file you imported from, a download, prices the agent already knows) is not checked."})");
  EXPECT_EQ(json::write(seal_json(SealLevel::not_sealed, {"headless"})),
            R"({"level":"not_sealed","breaks":["headless"],"asserted_by":null,)"
            R"("note":"The agent could read these rows, so this is not a test on unseen data."})");
}

}  // namespace
}  // namespace qv::vault
