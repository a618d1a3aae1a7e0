#include <string>
#include <utility>

#include "qv-replies/confirm_graded.h"
#include "quorvel-mcp/args/args.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/errors/engine_error_map.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/confirm_wait.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/views/confirm_view.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/tripwire_view.h"

namespace qv::mcp::tools::confirm_wait {
namespace {

using lenient::member;

constexpr std::string_view kLesson = "reference/backtest-overfitting";

json::Object with_run(const json::Value& reply, json::Object base, json::Object extra) {
  base.set("idea_id", id_field(reply, "idea_id"));
  return shot_run(reply).between(std::move(base), std::move(extra));
}

// A graded shot is always shown unsealed, a Confirmed grade as Promising
// without its numbers.
json::Value unsealed(const json::Value& reply) {
  const json::Value* seal = member(reply, "seal");
  const json::Value* breaks = seal && seal->is_object() ? member(*seal, "breaks") : nullptr;
  const bool confirmed = lenient::text(member(reply, "grade")) == "Confirmed";
  json::Object out;
  for (const auto& [name, value] : reply.as_object()) {
    if (confirmed && name == "numbers") continue;
    out.push_back(name, value);
  }
  out.set("seal", json::Object{{"level", "not_sealed"}, {"breaks", breaks ? *breaks : json::Value()}});
  if (confirmed) out.set("grade", "Promising");
  return out;
}

// What the numbers are, or why there are none, and why the family shows no
// next bar: the figures alone are easy to misread.
void explain_numbers(json::Object& view, const replies::ConfirmGraded& graded) {
  if (const json::Value* numbers = view.find("numbers"); numbers && numbers->is_object()) {
    view.set("numbers_about",
             "sharpe_ann is the Sharpe these confirm rows credit: the bar (bar_sharpe_ann) raised by the quarter "
             "steps the measured ratio cleared. sharpe_shrunk_ann is sharpe_ann shrunk towards 0 for a confirm "
             "period of tail_bars bars, and sharpe_interval_90 is the 90% interval around sharpe_shrunk_ann, so "
             "sharpe_ann can lie outside it.");
  } else if (graded.grade == "Not supported") {
    view.set("numbers_note",
             "Not supported gives no numbers: the strategy did not clear the bar on the confirm rows, so Quorvel "
             "credits it no Sharpe.");
  } else if (graded.grade == "Confirmed") {
    view.set("numbers_note",
             "No numbers: this grade's numbers are sized against the Confirmed bar, which rows the agent could read "
             "cannot earn.");
  } else {
    view.set("numbers_note",
             "No numbers while the confirm rows of this data have shots left (family.shot_next): they would tell a "
             "later shot about the rows it tests.");
  }
  if (!graded.family_bar_sharpe_ann)
    view.set("family_note",
             "family.bar_sharpe_ann is the bar the next shot on these confirm rows must clear; it is null because "
             "no shot is left.");
}

json::Value graded_reply(const json::Value& reply, const replies::ConfirmGraded& graded) {
  const auto visible = lenient::count(member(reply, "visible_symbols"));
  const bool several = visible && *visible > 1;
  json::Value view = confirm_view(unsealed(reply));
  if (view.is_object()) explain_numbers(view.as_object(), graded);
  const bool tail_risk = lenient::text(member(view, "reason")) == "tail_risk_untested";
  const bool promising = lenient::text(member(view, "grade")) == "Promising";
  const json::Value* family = member(view, "family");
  const bool closed = family && lenient::is_true(member(*family, "closed"));
  const json::Value* params = member(view, "params");

  json::Value hint;
  if (tail_risk) {
    const std::string floor = std::to_string(lenient::count(member(reply, "held_floor")).value_or(250));
    hint = next::hint(
        "next_idea", "lab_register_idea",
        "Cannot judge: Lab could not test this strategy's crash risk. Either it held a position on too few bars (Lab "
        "needs at least " +
            floor + " bars at full size before the confirm period and " + floor +
            " in it), or the confirm period had fewer large losses than its discovery returns predict, or it was out "
            "of the market on most of the asset's own large drops in the confirm period. Either way a gain here can "
            "be a sold crash premium, not an edge. The grade is Not supported and the shot is used. Do not use this "
            "strategy on this result, and do not tune this idea further. Next: a different idea with its own "
            "economic reason, another market, or a longer history.",
        kLesson);
  } else if (promising) {
    hint =
        next::hint("visible_check_only", std::nullopt,
                   next::promising_unsealed(closed ? " The confirm rows of this data are now used up." : ""), kLesson);
  } else {
    hint = next::hint("visible_check_only", "lab_register_idea",
                      "Not supported on the confirm rows: it did not clear the Promising bar there, so its edge cannot "
                      "be told apart from luck. Do not use this strategy, and do not tune this idea further. This "
                      "check ran on rows the agent could read, so it is not a fair test. Next: a different idea with "
                      "its own economic reason, another market, or a longer history.",
                      kLesson);
  }
  if (several && tail_risk) hint = next::tail_risk::on_panel(std::move(hint));
  // Whatever the grade, a strategy the sandbox refused is not to be used.
  if (const json::Value* tripwire = member(view, "tripwire"); tripwire && tripwire->is_object()) {
    hint = next::hint("stop", std::nullopt,
                      "The sandbox refused what this strategy tried" + refused_kinds(*tripwire) +
                          ", so do not use it, whatever this grade says. Tell the user what it tried "
                          "(result.tripwire). Remove the calls that reach past the data the strategy is given, then "
                          "test it again as a new idea.",
                      std::nullopt);
  }
  if (params && params->is_object()) {
    hint.as_object().find("why")->as_string() += " Name the settings to the user exactly as params shows them.";
  }
  return ok(std::move(view), std::nullopt, std::move(hint));
}

}  // namespace

RunRef shot_run(const json::Value& reply) {
  RunRef ref = RunRef::of_reply(reply);
  const auto text = lenient::text(member(reply, "code_sha256"));
  const auto sha = text ? app::norm_sha(*text) : std::nullopt;
  ref.code_sha256 = sha ? json::Value(*sha) : json::Value();
  return ref;
}

std::expected<json::Value, ToolError> shot_reply(const Shot& shot) {
  const json::Value& reply = shot.reply;
  const json::Value number = lenient::count_or_null(member(reply, "shot"));
  switch (shot.state) {
    case State::graded: {
      // The grade and its numbers are read strictly: a malformed answer is the engine's error.
      auto graded = replies::ConfirmGraded::from_json(reply);
      if (!graded) return std::unexpected(server::malformed_reply("confirm.result", graded.error()));
      return graded_reply(reply, *graded);
    }
    case State::stalled:
      return ok(with_run(reply, json::Object{{"status", "stalled"}}, json::Object{{"shot", number}}), std::nullopt,
                next::hint("stop", std::nullopt,
                           "Quorvel could not finish this Confirm because of a system fault, not anything you did. "
                           "Your shot was not used up by a retry or a wrong step, and no grade was recorded. Tell the "
                           "user. Do not call Confirm tools for this idea again.",
                           std::nullopt));
    case State::running:
      break;
  }
  return ok(with_run(reply, json::Object{{"status", "running"}},
                     json::Object{{"reply_after_s", lenient::count_or_null(member(reply, "reply_after_s"))},
                                  {"shot", number}}),
            std::nullopt,
            next::hint("wait", "lab_confirm_result",
                       "Confirm is running and the shot is spent. Call lab_confirm_result with this idea to get the "
                       "grade.",
                       std::nullopt));
}

}  // namespace qv::mcp::tools::confirm_wait
