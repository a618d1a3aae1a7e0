/*
 * Routes each protocol request by its method name to the tools, to the resource reader or to a
 * fixed answer built here, and gives back a JSON result or a ProtocolError. Tool calls and
 * resource reads work on one shared Lab, which is also told when the client's roots change. The
 * initialize and server/discover answers start from the same server information and add their
 * version members to it. Notifications take a separate path without an answer, and one of them
 * starts a watch that is given the closed flag.
 */
#include "quorvel-mcp/mcp/lab_server.h"

#include <array>
#include <optional>
#include <utility>

#include "qv-sys/version.h"
#include "quorvel-mcp/mcp/instructions.h"
#include "quorvel-mcp/mcp/tool_calls.h"
#include "quorvel-mcp/reports/failure_report.h"
#include "quorvel-mcp/resources/read.h"

namespace qv::mcp {
namespace {

// initialize repeats a client's version only if it is listed here, and server/discover announces
// the whole list.
constexpr std::array<std::string_view, 3> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

// The address is a URI for a resource and a URI template for a template; listing() gives it the
// member name that fits.
struct Listed {
  std::string_view address, name, description, mime;
};

constexpr Listed kResources[] = {
    {"lab://playbook", "playbook", "Quorvel's method, step by step, in full, with the idea families list.",
     "text/markdown"},
    {"lab://journal", "journal", "Every trial Quorvel counted, newest 200 first; lab://journal?page=n for more.",
     "application/json"},
    {"lab://report/latest", "latest report", "The validation report of the newest validated run.", "application/json"},
    {"lab://lessons", "lessons", "Each check, Sentinel rule and data finding mapped to its Pelvane page.",
     "application/json"},
    {"ui://quorvel/result-card", "result card",
     "The result card page: verdict, checks and equity curve of a validated run.", "text/html;profile=mcp-app"},
    {"lab://ideas", "ideas", "The project's registered ideas, newest 200 first, with each idea's shot and grade.",
     "application/json"},
};

constexpr Listed kTemplates[] = {
    {"lab://runs/{id}/report", "run report", "The validation report of one run.", "application/json"},
    {"lab://runs/{id}/card", "run card data", "The result card's data for one run: verdict, checks and equity curve.",
     "application/json"},
    {"lab://journal?page={page}", "journal page", "Page n (from 1) of the journal, 200 runs a page, newest first.",
     "application/json"},
};

// The entries parameter is auto because the two tables are arrays of different lengths.
json::Value listing(std::string_view list_name, std::string_view address_name, const auto& entries) {
  json::Array out;
  for (const Listed& e : entries) {
    out.push_back(json::Object{
        {"description", e.description}, {"mimeType", e.mime}, {"name", e.name}, {std::string(address_name), e.address}});
  }
  return json::Object{{std::string(list_name), std::move(out)}};
}

// The protocol version is left out on purpose of this shared part: each caller sets it afterwards.
json::Value server_info() {
  return json::Object{
      {"capabilities", json::Object{{"resources", json::Object{}}, {"tools", json::Object{{"listChanged", true}}}}},
      {"instructions", kInstructions},
      {"serverInfo", json::Object{{"name", kServerName}, {"version", qv::kVersion}}},
  };
}

// Copies the member, so the result does not point into params. A member that is present but null
// still gives a value, and only an absent one gives nothing.
std::optional<json::Value> member(const json::Value& params, std::string_view name) {
  const auto* v = params.find(name);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

json::Value LabServer::initialize(const json::Value& params) {
  // Starting from the default means that a missing, non-string or unlisted version is answered
  // with kProtocolVersion and not with an error. The client then decides whether it can go on with
  // that version.
  std::string_view version = kProtocolVersion;
  if (const auto* asked = params.find("protocolVersion"); asked && asked->is_string()) {
    for (std::string_view known : kVersions) {
      if (known == asked->as_string()) version = known;
    }
  }
  json::Value info = server_info();
  info.as_object().set("protocolVersion", version);
  return info;
}

ClientInfo LabServer::client_of(const json::Value& params) {
  ClientInfo info;
  if (const auto* client = params.find("clientInfo"); client && client->is_object()) {
    // The client counts as known once clientInfo is an object, even if it holds no usable name.
    info.known = true;
    if (const auto* name = client->find("name"); name && name->is_string()) info.name = name->as_string();
  }
  if (const auto* caps = params.find("capabilities"); caps && caps->is_object()) {
    const auto* roots = caps->find("roots");
    // An empty roots object is enough to count as support; a value of another type is not.
    info.roots = roots && roots->is_object();
  }
  return info;
}

// Other notifications pass through without effect. The closed flag is held by shared pointer, so
// the watch can keep it beyond the life of this object.
void LabServer::notified(std::string_view method, const std::shared_ptr<Peer>& peer) {
  if (method == "notifications/roots/list_changed") lab_->forget_roots();
  if (method == "notifications/initialized") failure_report::watch_mirror(lab_, peer, closed_);
}

std::expected<json::Value, ProtocolError> LabServer::handle(std::string_view method, const json::Value& params,
                                                            Call call) {
  if (method == "ping") return json::Object{};
  if (method == "initialize") return initialize(params);
  if (method == "tools/list") return list_tools(*lab_, call);
  if (method == "tools/call") {
    const auto* name = params.find("name");
    // -32602 is the JSON-RPC code for invalid params. The test comes first because the name is
    // read as a string below.
    if (!name || !name->is_string()) return std::unexpected(ProtocolError{-32602, "tools/call needs a tool name"});
    std::optional<json::Value> token;
    // The token stays a JSON value because the protocol allows both a string and a number.
    if (const auto* meta = params.find("_meta"); meta && meta->is_object()) token = member(*meta, "progressToken");
    // Absent arguments are passed on as nothing, which call_tool can tell from an empty object.
    return call_tool(*lab_, std::move(call), name->as_string(), member(params, "arguments"), token);
  }
  if (method == "resources/read") {
    const auto* uri = params.find("uri");
    if (!uri || !uri->is_string()) return std::unexpected(ProtocolError{-32602, "resources/read needs a uri"});
    auto read = resources::read(uri->as_string(), *lab_, call);
    // The reader's own code, message and data are carried over, so the client sees why the read
    // failed.
    if (!read) return std::unexpected(ProtocolError{read.error().code, read.error().message, read.error().data});
    return json::Object{{"contents", json::Array{std::move(*read)}}};
  }
  if (method == "resources/list") return listing("resources", "uri", kResources);
  if (method == "resources/templates/list") return listing("resourceTemplates", "uriTemplate", kTemplates);
  // Prompts and completions get valid empty answers and not errors, although the server
  // information announces neither.
  if (method == "prompts/list") return json::Object{{"prompts", json::Array{}}};
  if (method == "completion/complete") return json::Object{{"completion", json::Object{{"values", json::Array{}}}}};
  // The params are not looked at here: the client gets the default version and the full list to
  // choose from.
  if (method == "server/discover") {
    json::Value info = server_info();
    json::Array versions;
    for (std::string_view v : kVersions) versions.emplace_back(v);
    info.as_object().set("protocolVersion", kProtocolVersion);
    info.as_object().set("supportedVersions", std::move(versions));
    return info;
  }
  // -32601 is the JSON-RPC code for a method that is not found; it is reached only when no name
  // above matched.
  return std::unexpected(ProtocolError{-32601, std::string(method)});
}

}  // namespace qv::mcp
