/*
 * Builds an error answer from a code, a kind and a message, then appends the extra members in the
 * order given.
 */
#include "quorvel-engine/core/error_tables.h"

namespace qv::error_tables {

RpcError from_row(std::int64_t c, std::string_view kind, std::string message,
                  std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  RpcError e = RpcError::make(c, kind, std::move(message));
  for (const auto& [name, value] : members) e.data.push_back(std::string(name), value);
  return e;
}

}  // namespace qv::error_tables
