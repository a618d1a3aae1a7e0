/*
 * Maps one resource address to its content or to an error. The fixed texts are answered at once;
 * the engine's resources follow one path: find the project root, call the engine with it, shape
 * the reply into a view and wrap that as JSON. A tool error at the project or engine step ends the
 * read through tool_failure, while an address that fits no branch ends in not_found.
 */
#include "quorvel-mcp/resources/read.h"

#include <utility>

#include "qv-card-page/card_page.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/card/card.h"
#include "quorvel-mcp/core/fit.h"
#include "quorvel-mcp/core/untrusted.h"
#include "quorvel-mcp/core/values.h"
#include "quorvel-mcp/gateway/lab.h"
#include "quorvel-mcp/resources/addresses.h"
#include "quorvel-mcp/resources/playbook.h"
#include "quorvel-mcp/resources/views.h"

namespace qv::mcp::resources {
namespace {

using Read = std::expected<json::Value, ResourceError>;

json::Value contents(std::string_view uri, std::string_view mime, std::string text) {
  return json::Object{{"mimeType", mime}, {"text", std::move(text)}, {"uri", uri}};
}

ResourceError tool_failure(const ToolError& e) { return ResourceError{-32603, e.message, e.to_json()}; }

Read ideas(std::string_view uri, Lab& lab, const Call& call) {
  auto root = lab.project(call);
  if (!root) return std::unexpected(tool_failure(root.error()));
  // The address has no page, so this asks for the first 200 ideas; `total` in the view still tells
  // how many the engine counts.
  auto reply = lab.engine("idea.list", json::Object{{"limit", kPageSize}, {"offset", 0}, {"root", *root}}, nullptr);
  if (!reply) return std::unexpected(tool_failure(reply.error()));
  return json_contents(uri, ideas_view(*reply));
}

Read journal(std::string_view uri, std::uint32_t page, Lab& lab, const Call& call) {
  auto root = lab.project(call);
  if (!root) return std::unexpected(tool_failure(root.error()));
  // Pages count from 1: page 1 starts at offset 0, page 3 at 400. A page of 0 would wrap in the
  // unsigned subtraction; journal_page refuses it, and the plain journal address passes 1.
  const std::uint64_t offset = (static_cast<std::uint64_t>(page) - 1) * kPageSize;
  auto reply =
      lab.engine("journal.list", json::Object{{"limit", kPageSize}, {"offset", offset}, {"root", *root}}, nullptr);
  if (!reply) return std::unexpected(tool_failure(reply.error()));
  return json_contents(uri, journal_view(*reply, page));
}

Read report(std::string_view uri, const std::string& run_id, Lab& lab, const Call& call) {
  // The kept report comes first, so a run validated in this session is answered with no project
  // open and no engine call. The path below can give the verdict only, with `checks` null.
  if (auto kept = lab.kept_reports().find(run_id)) return json_contents(uri, std::move(*kept));
  auto root = lab.project(call);
  if (!root) return std::unexpected(tool_failure(root.error()));
  auto reply = lab.engine("verdict.get", json::Object{{"root", *root}, {"run_id", run_id}}, nullptr);
  if (!reply) return std::unexpected(tool_failure(reply.error()));
  return json_contents(uri, run_report_view(run_id, *reply));
}

Read latest(std::string_view uri, Lab& lab, const Call& call) {
  auto root = lab.project(call);
  if (!root) return std::unexpected(tool_failure(root.error()));
  auto reply = lab.engine("journal.summary", json::Object{{"root", *root}}, nullptr);
  if (!reply) return std::unexpected(tool_failure(reply.error()));
  const json::Value* latest = reply->find("latest_verdict");
  const json::Value* id = latest ? latest->find("run_id") : nullptr;
  // The id comes from a reply, so it has to pass is_id before it is used. The content keeps the
  // address that was asked for, not the run's own one.
  if (id && id->is_string() && config::is_id(id->as_string())) return report(uri, id->as_string(), lab, call);
  // A missing verdict, or an id of the wrong form, is a normal answer with a null run_id, not an
  // error.
  return json_contents(uri, json::Object{{"note", "No run is validated yet. lab_validate validates one."},
                                         {"run_id", json::Value()}});
}

Read card_of(std::string_view uri, const std::string& run_id, Lab& lab, const Call& call) {
  auto root = lab.project(call);
  if (!root) return std::unexpected(tool_failure(root.error()));
  auto page = card::render(lab, *root, run_id);
  // A card that cannot be rendered and a page without readable data end the same way, as not_found
  // for this address.
  auto data = page ? card_data(*page) : std::nullopt;
  if (!data) return std::unexpected(not_found(uri));
  // This goes round json_contents on purpose of size: the card data is written whole, without the
  // text::fit cap.
  return contents(uri, "application/json", json::write(*data));
}

}  // namespace

json::Value json_contents(std::string_view uri, json::Value view) {
  // The cap works on the value before it is written, so it cannot cut through the middle of the
  // JSON text.
  return contents(uri, "application/json", json::write(text::fit(std::move(view))));
}

ResourceError not_found(std::string_view uri) {
  return ResourceError{-32002, "no such Quorvel resource",
                       json::Object{{"uri", text::untrusted_up_to(uri, 2048)}}};
}

std::expected<json::Value, ResourceError> read(std::string_view uri, Lab& lab, const Call& call) {
  // The branches match separate addresses, so their order does not decide an answer. A value that
  // fails its parser, such as page=0, falls through to not_found.
  if (uri == "lab://playbook") return contents(uri, "text/markdown", playbook());
  if (uri == "lab://lessons") return json_contents(uri, lessons());
  if (uri == "lab://ideas") return ideas(uri, lab, call);
  if (uri == "lab://journal") return journal(uri, 1, lab, call);
  if (auto page = journal_page(uri)) return journal(uri, *page, lab, call);
  if (uri == "lab://report/latest") return latest(uri, lab, call);
  if (auto run = run_of(uri, "/report")) return report(uri, *run, lab, call);
  if (auto run = run_of(uri, "/card")) return card_of(uri, *run, lab, call);
  if (uri == "ui://quorvel/result-card") {
    return contents(uri, "text/html;profile=mcp-app", std::string(qv::card::page_template()));
  }
  return std::unexpected(not_found(uri));
}

}  // namespace qv::mcp::resources
