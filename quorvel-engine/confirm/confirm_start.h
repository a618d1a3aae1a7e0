// confirm.start and confirm.run: an idea's one confirmation shot spent on a
// recorded run of that idea. The run is repeated on the idea's visible rows
// and measured; only when everything holds is the shot spent in the shots
// chain and started in the background. confirm.start answers once the shot
// runs; confirm.run waits for its answer. No refused request uses a shot.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/confirm/shot_answer.h"
#include "quorvel-engine/confirm/shot_views.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/trust.h"
#include "quorvel-engine/core/ctx.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::shot {

struct ConfirmWire {
  static constexpr std::string_view kName = "ConfirmWire";
  std::string idea_id;
  std::string run_id;
  std::string file;
  void fields(json::Record& r) { r.required("idea_id", idea_id).required("run_id", run_id).required("file", file); }
};

namespace how {
struct Answer {
  json::Value value;  // the whole reply
};
struct Existing {};  // the idea's shot is spent: the result logic answers it
struct Running {
  confirm::ShotView view;  // of the shot this request spent, `padded` as its spent line
};
}  // namespace how

using How = std::variant<how::Answer, how::Existing, how::Running>;

struct Started {
  std::string idea_id;
  std::string run_id;
  std::string root;  // the open project's folder
  How how;
  TrustPair trust;  // what the result view takes of the request's trust
};

Result<Started> start(core::Engine& engine, const core::Ctx& ctx, const ConfirmWire& wire, const trust::Trust& trust);

Result<> confirm_start(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);
Result<> confirm_run(core::Engine& engine, const core::Ctx& ctx, json::Value params, const trust::Trust& trust);

}  // namespace qv::shot
