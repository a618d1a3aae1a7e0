#include "quorvel-engine/lab/look_ahead.h"

#include "quorvel-engine/checks/flight.h"
#include "quorvel-engine/checks/verdict_memo.h"
#include "quorvel-engine/run/sandbox_gate.h"

namespace qv::lab {

namespace {

std::uint8_t state_of(const std::optional<bool>& answer) { return answer == true ? 0 : 1; }

}  // namespace

Result<std::uint8_t> look_ahead_state(methods::Engine& engine, const rpc::Ctx& ctx, const std::filesystem::path& root,
                                      const std::string& run_id, const CheckRunner& run_checks) {
  auto passed = sandbox_gate::gate_passed(engine, ctx.cancel);
  if (!passed) return std::unexpected(std::move(passed.error()));
  // A settled failure needs no sandbox to be believed.
  if (verdict_wire::settled_answer(verdict_wire::memo_get({root, run_id, false})) == false) return 1;
  if (!*passed) return 2;
  const verdict_wire::CheckKey full{root, run_id, true};
  if (auto answer = verdict_wire::settled_answer(verdict_wire::memo_get(full))) return state_of(answer);
  auto flight = verdict_wire::Flight::take(full);
  if (!flight) return 1;
  auto permit = engine.python_slots.try_acquire();
  if (!permit) return 1;
  auto rows = run_checks();
  if (!rows) {
    if (ctx.cancel.cancelled()) return std::unexpected(std::move(rows.error()));
    return 1;
  }
  return state_of(verdict_wire::settled_answer(verdict_wire::memo_merge(full, std::move(*rows))));
}

}  // namespace qv::lab
