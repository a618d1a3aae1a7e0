// qv-shot-fixture: spends the shot of a project's first registered idea in
// the per-user shots chain, through the chain's own spend, as a confirm in
// another process would; for the tests of the idea requests.
//
//   qv-shot-fixture <project root> <seconds since the reply time>
//
// The shot is spent as of its reply time, that many seconds ago, under the
// account whose vault the engine uses; its lease is this process's, which is
// gone by the time the engine looks. It prints the shot's idea id; a failure
// ends it with status 1 and the reason.
#include <cstdio>
#include <string>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/store/display.h"
#include "qv-journal/vault/private_write.h"
#include "qv-journal/vault/vault.h"
#include "qv-sys/sha256.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "qv-shot-fixture: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  if (argc != 3) return fail("usage: qv-shot-fixture <project root> <seconds since the reply time>");
  const std::string root = argv[1];
  const std::uint64_t ago = std::stoull(argv[2]) * 1'000'000'000ULL;

  auto vault = vault::Vault::open();
  if (!vault) return fail(vault.error().message);
  auto log = vault::Vault::ideas(root);
  if (!log) return fail(log.error().message);
  auto ideas = log->read();
  if (!ideas) return fail(ideas.error().display());
  if (ideas->entries.empty()) return fail("the project has no idea");
  const ideas::Idea& idea = ideas->entries.front().idea;
  auto ledger = vault->shots();
  if (!ledger) return fail(ledger.error().message);
  auto run_id = vault::new_id();
  if (!run_id) return fail(run_id.error().message);

  const std::uint64_t now = shots::now_ns();
  const shots::SpendPlan plan{idea.slice_id,
                              sys::sha256_hex(display::path_text(root)),
                              "strategy.py",
                              *run_id,
                              std::nullopt,
                              json::Object{{"commission_bps", 5}, {"source", "stated"}},
                              {0.01, 0.05},
                              false,
                              shots::Lease::current(),
                              now - ago,
                              1,
                              shots::Origin::first_sight,
                              std::nullopt};
  shots::PlanStep<std::string> step = [&](const shots::Family&) -> std::expected<shots::SpendPlan, std::string> {
    return plan;
  };
  auto spent = ledger->spend<std::string>(idea.family_ids, idea.idea_id, now - ago, 0, step);
  if (!spent) return fail(spent.error().display());
  if (!std::holds_alternative<shots::spend::Spent>(*spent)) return fail("the shot was not spent");
  std::printf("%s\n", idea.idea_id.c_str());
  return 0;
}
