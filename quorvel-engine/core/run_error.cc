/*
 * Picks the table row by the error's variant index, so kRun's rows must keep the order of
 * RunError's kinds.
 */
#include "quorvel-engine/core/run_error.h"

#include "quorvel-engine/core/error_tables.h"

namespace qv::core {

RpcError run_error(const RunError& error) {
  const auto& row = error_tables::kRun[error.index()];
  RpcError e = RpcError::make(row.code, row.kind, error.text());
  for (auto& [name, value] : error.members()) e.data.push_back(std::string(name), std::move(value));
  return e;
}

}  // namespace qv::core
