/*
 * Builds the error objects that requests fail with and turns them into JSON. The named helpers
 * each fix the code, the kind and the wording for one failure, so callers pick a failure instead
 * of repeating numbers and text.
 */
#include "quorvel-engine/core/rpc_error.h"

#include <fmt/format.h>

#include "qv-json/debug_quote.h"

namespace qv {

RpcError RpcError::make(std::int64_t c, std::string_view kind, std::string message) {
  return RpcError{c, std::move(message), json::Object{{"kind", json::Value(kind)}}};
}

RpcError RpcError::with_path(std::int64_t c, std::string_view kind, std::string message, std::string_view path) {
  RpcError e = make(c, kind, std::move(message));
  // Appended after make() has set `kind`, which keeps `kind` the first member.
  e.data.push_back("path", std::string(path));
  return e;
}

RpcError RpcError::with_data(std::string message, json::Object data) {
  // `code::` means the namespace here although the struct has a field `code`: lookup before `::`
  // skips data members.
  return RpcError{code::invalid_params, std::move(message), std::move(data)};
}

// The view points into `data`, so it is valid only while this error is alive and unchanged; a
// missing or non-string `kind` gives an empty view.
std::string_view RpcError::kind() const {
  const json::Value* k = data.find("kind");
  return k && k->is_string() ? std::string_view(k->as_string()) : std::string_view();
}

json::Value RpcError::to_json() const {
  return json::Object{{"code", json::Value(code)}, {"message", json::Value(message)}, {"data", json::Value(data)}};
}

RpcError cancelled() { return RpcError::make(code::cancelled, "cancelled", "request cancelled"); }

RpcError invalid_params(std::string message) {
  return RpcError::make(code::invalid_params, "invalid_params", std::move(message));
}

RpcError gate::internal(std::string message) {
  return RpcError::make(code::internal, "internal", std::move(message));
}

RpcError core::method_not_found(std::string_view method) {
  return RpcError{code::method_not_found, fmt::format("unknown method {}", json::debug_quote(method)),
                  json::Object{{"kind", "method_not_found"}, {"method", json::Value(method)}}};
}

Result<void> core::no_params(const json::Value& params) {
  if (params.is_null()) return {};
  if (params.is_array() && params.as_array().empty()) return {};
  if (params.is_object() && params.as_object().empty()) return {};
  return std::unexpected(invalid_params("this method takes no params"));
}

RpcError files::io_error(std::string_view path, std::string_view what, std::string_view error) {
  // `what` leads in the text though the path leads in the arguments: (`a.py`, `cannot open`,
  // `denied`) gives `cannot open a.py: denied`.
  return RpcError{code::project_io, fmt::format("{} {}: {}", what, path, error),
                  json::Object{{"kind", "io_error"}, {"path", json::Value(path)}}};
}

RpcError files::too_large(std::string_view path) {
  // The 5 MB stands for kMaxProjectFile, 5,242,880 bytes or 5 * 1024 * 1024, written out by hand;
  // change both together.
  return RpcError{code::project_io, fmt::format("file is larger than 5 MB: {}", path),
                  json::Object{{"kind", "too_large"}, {"path", json::Value(path)}}};
}

}  // namespace qv
