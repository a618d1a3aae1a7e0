// lab_open_project: the folder made the session's project, with its run and
// trial counts; with a data file also the status and the data check.
#include <utility>

#include "qv-replies/trial_counts.h"
#include "qv-sys/utf8.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/errors/engine_error_map.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/hints/next_verdict.h"
#include "quorvel-mcp/tools/check_data.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/short_path.h"
#include "quorvel-mcp/tools/status.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools::short_path {

std::expected<json::Value, ToolError> open(const OpenArgs& args, Lab& lab, const Call& call) {
  using lenient::member;
  auto opened = lab.open_root(args.path, call);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const auto current = lab.current();
  if (!current) return std::unexpected(no_project());
  const std::string root = *current;
  // The data is checked first, so that the counts take in the trials the
  // user's ledgers already hold on it.
  std::optional<std::expected<json::Value, ToolError>> data;
  if (args.data_path) data = check_data_at(lab, call, root, *args.data_path);
  auto summary = lab.engine("journal.summary", summary_params(lab, root), &call);
  if (!summary) return std::unexpected(std::move(summary.error()));

  // A count the tool server cannot read is the engine's error, never null or
  // 0; the folder stays opened.
  const auto counts = replies::JournalSummary::from_json(*summary);
  if (!counts) return std::unexpected(server::malformed_reply("journal.summary", counts.error()));
  // Read leniently: "created" shows as null unless it is a boolean.
  const json::Value* created = member(*opened, "created");
  const json::Value trials = replies::count_json(counts->trials_counted);
  json::Object view{
      {"created", created && created->is_bool() ? *created : json::Value()},
      {"imported_runs", replies::count_json(counts->imported_runs)},
      {"path", text::untrusted_up_to(sys::lossy_utf8(root, sys::Replace::maximal_prefix), 2048)},
      {"runs", counts->runs},
      {"trials_counted", trials},
  };
  json::Object trial{{"counted", trials}};
  if (!data) {
    json::Value next = counts->runs == 0 ? next::check_data()
                                         : next::after_status(true, counts->runs, counts->trials_counted, std::nullopt);
    return ok(std::move(view), std::move(trial), std::move(next));
  }
  auto status = status_at(lab, call, root);
  if (status) {
    const json::Value* result = member(*status, "result");
    view.set("status", result ? *result : json::Value());
  } else {
    view.set("status", nested(status.error()));
  }
  json::Value next;
  if (*data) {
    const json::Value* result = member(**data, "result");
    view.set("data", result ? *result : json::Value());
    const json::Value* hint = member(**data, "next");
    next = hint ? *hint : json::Value();
  } else {
    view.set("data", nested(data->error()));
    const json::Value failed = data->error().to_json();
    const json::Value* hint = member(failed, "next");
    next = hint && !hint->is_null() ? *hint : next::check_data();
  }
  return ok(std::move(view), std::move(trial), std::move(next));
}

}  // namespace qv::mcp::tools::short_path
