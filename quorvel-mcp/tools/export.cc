/*
 * Has the engine write a run's strategy as source code, then builds the agent's view of the
 * result. export_run checks the run id and the language before it asks for the project, so bad
 * arguments cost no engine request. Engine text passes through untrusted_up_to with a limit of
 * 2048 before it enters the view.
 */
#include "quorvel-mcp/tools/export.h"

#include <algorithm>
#include <array>
#include <utility>

#include "qv-sys/utf8.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/hints/next_hints.h"
#include "quorvel-mcp/tools/dispatch.h"
#include "quorvel-mcp/tools/review/paths.h"
#include "quorvel-mcp/views/lenient.h"

namespace qv::mcp::tools {
namespace {

constexpr std::array<std::string_view, 6> kLanguages = {"python", "pine", "mql5", "cpp", "rust", "csharp"};

// The added slash makes the match end at a whole component: root "/work/p" becomes "/work/p/",
// which does not begin "/work/pp/exports/x.py". The size test leaves out the root itself.
bool below(std::string_view root, std::string_view path) {
  std::string prefix(root);
  if (!prefix.ends_with('/')) prefix += '/';
  return path.size() > prefix.size() && path.starts_with(prefix);
}

}  // namespace

json::Value export_path(std::string_view root, std::string_view path) {
  // rel_of already replaces invalid UTF-8, so only the whole path needs lossy_utf8 here.
  const std::string shown = below(root, path) ? review::rel_of(root, path)
                                              : sys::lossy_utf8(path, sys::Replace::maximal_prefix);
  return text::untrusted_up_to(shown, 2048);
}

std::expected<json::Value, ToolError> export_run(const ExportArgs& args, Lab& lab, const Call& call) {
  // export.generate's reply is read leniently: the file is written by then,
  // so a mistyped member shows as null rather than failing the export.
  using lenient::member;
  if (auto bad = check_run_id(args.run)) return std::unexpected(std::move(*bad));
  // The comparison is exact, so "Python" is refused while "python" passes.
  if (std::find(kLanguages.begin(), kLanguages.end(), args.language) == kLanguages.end()) {
    return std::unexpected(ToolError::make("invalid_params", "language is not one Quorvel exports to.",
                                           "Use python, pine, mql5, cpp, rust or csharp."));
  }
  auto root = lab.project(call);
  if (!root) return std::unexpected(std::move(root.error()));
  auto reply = lab.engine("export.generate",
                          json::Object{{"language", args.language}, {"root", *root}, {"run_id", args.run}}, &call);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // An absent path or verdict shows as null in the view, and the call still succeeds.
  const auto path = lenient::text(member(*reply, "path"));
  const auto verdict = lenient::text(member(*reply, "verdict"));
  json::Object view{
      {"bytes", lenient::count_or_null(member(*reply, "bytes"))},
      {"language", args.language},
      {"path", path ? export_path(*root, *path) : json::Value()},
      {"replaced", lenient::bool_or_null(member(*reply, "replaced"))},
      {"verdict", verdict ? json::Value(text::untrusted_up_to(*verdict, 2048)) : json::Value()},
  };
  return ok(std::move(view), std::nullopt,
            next::hint("done", std::nullopt,
                       "The export carries Quorvel's verdict in its header. Tell the user the verdict as Quorvel "
                       "gives it.",
                       std::nullopt));
}

}  // namespace qv::mcp::tools
