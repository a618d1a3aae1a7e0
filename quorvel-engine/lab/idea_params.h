// The params records of idea.register and idea.list, read with
// `core::parse`, and the refusal of their bad values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/fields.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::ideas {

inline constexpr std::uint64_t kListDefault = 50;
inline constexpr std::uint64_t kListMax = 200;

struct RegisterParams {
  static constexpr std::string_view kName = "RegisterParams";
  std::string data_path;
  std::string title;
  std::string reason;
  void fields(json::Record& r) { r.required("data_path", data_path).required("title", title).required("reason", reason); }
};

struct ListParams {
  static constexpr std::string_view kName = "ListParams";
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
  void fields(json::Record& r) { r.optional("offset", offset).optional("limit", limit); }
};

// -32602 invalid_params with the message.
RpcError invalid(std::string message);

// The title and reason rules of a registration, checked before anything is
// read or stored: 1 to 120 characters of title, not blank, with no character
// the ideas chain refuses and no bidi or invisible one; a reason of at most
// 2000 characters and at least 20 once trimmed, with no bidi control.
// Characters are Unicode scalar values.
Result<void> check_texts(std::string_view title, std::string_view reason);

}  // namespace qv::ideas
