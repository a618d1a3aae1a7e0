/*
 * Checks an idea's text against length limits, registers it with the engine and turns the reply
 * into the agent's view. The limits are tested before the project is looked up, so a refused text
 * sends nothing. Once the engine has answered, missing or mistyped members become nulls or
 * defaults, and the call still returns success. The idea id and the discovery end also feed the
 * hint for the next step.
 */
#include "quorvel-mcp/tools/register.h"

#include <utility>

#include "quorvel-mcp/core/chars.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/errors/confirm_errors.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/views/lenient.h"
#include "quorvel-mcp/views/seal_view.h"

namespace qv::mcp::tools {
namespace {

// idea.register's reply is read leniently: the idea is registered by then,
// so building the reply fails on no reply shape (a mistyped member is null).
using lenient::member;

constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kReasonChars = 2000;
constexpr std::size_t kReasonMinChars = 20;
constexpr std::size_t kDataPathBytes = 4096;

ToolError outside_limits(std::string_view name) {
  return ToolError::make("invalid_params", std::string(name) + " is not within the schema's limits.",
                         "Give a title of 1 to 120 characters and a reason of 20 to 2,000 characters.");
}

std::optional<std::string_view> text_of(const json::Value& v) {
  return v.is_string() ? std::optional<std::string_view>(v.as_string()) : std::nullopt;
}

}  // namespace

std::expected<json::Value, ToolError> register_idea(const RegisterArgs& args, Lab& lab, const Call& call) {
  // The upper limit counts the title's code points with its blanks, while the trimmed count only
  // has to be above zero. A title of blanks alone is refused.
  if (text::code_points(args.title).size() > kTitleChars || text::trimmed_chars(args.title) == 0) {
    return std::unexpected(outside_limits("title"));
  }
  // The minimum counts trimmed characters and the maximum counts them all. Ten blanks, 19 letters
  // and ten blanks make 39 characters but only 19 trimmed, so that reason is refused.
  if (text::code_points(args.reason).size() > kReasonChars || text::trimmed_chars(args.reason) < kReasonMinChars) {
    return std::unexpected(outside_limits("reason"));
  }
  // This limit is in bytes, unlike the two above.
  if (args.data_path.size() > kDataPathBytes) return std::unexpected(outside_limits("data_path"));
  auto root = lab.project(call);
  if (!root) return std::unexpected(std::move(root.error()));
  auto reply = lab.engine("idea.register",
                          json::Object{{"data_path", args.data_path},
                                       {"reason", args.reason},
                                       {"root", *root},
                                       {"title", args.title}},
                          &call);
  if (!reply) return std::unexpected(dc_error(std::move(reply.error())));

  const json::Value* data = member(*reply, "data");
  const json::Value* family = member(*reply, "family");
  const json::Value* seal = member(*reply, "seal");
  const json::Value* unenforced = member(*reply, "budget_not_enforced");
  // date_field takes a reference, so an absent data object is turned into null before the call.
  const json::Value data_view = json::Object{
      {"discovery_end", data ? date_field(*data, "discovery_end") : json::Value()},
      {"held_back", lenient::number_or_null(member(data, "held_back"))},
      {"tail_bars", lenient::count_or_null(member(data, "tail_bars"))},
  };
  json::Value id = id_field(*reply, "idea_id");
  // data_view was built with a discovery_end member, so this pointer is not null, though the value
  // it points at may be.
  const json::Value* end = data_view.find("discovery_end");
  // text_of returns a view into the string it reads, so the hint is made before id is moved into
  // the reply below.
  json::Value next = next::after_register(text_of(id), text_of(*end));
  // budget_not_enforced is true unless the engine sends a boolean false, so an unreadable member
  // is not shown as an enforced budget.
  json::Object view{
      {"budget_not_enforced", unenforced && unenforced->is_bool() ? unenforced->as_bool() : true},
      {"data", data_view},
      {"family", json::Object{{"bar_sharpe_ann", lenient::number_or_null(member(family, "bar_sharpe_ann"))},
                              {"shot_next", lenient::count_or_null(member(family, "shot_next"))},
                              {"used_up_after", lenient::count_or_null(member(family, "used_up_after"))}}},
      {"idea_id", std::move(id)},
      {"ideas_on_slice", lenient::count_or_null(member(*reply, "ideas_on_slice"))},
      {"seal", seal_view(seal ? *seal : json::Value())},
      {"untrusted_text", text::untrusted_up_to(args.title, 2048)},
  };
  return ok(std::move(view), std::nullopt, std::move(next));
}

}  // namespace qv::mcp::tools
