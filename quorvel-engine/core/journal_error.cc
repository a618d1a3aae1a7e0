/*
 * Maps a journal error to a request's error answer through a table.
 */
#include "quorvel-engine/core/journal_error.h"

#include "quorvel-engine/core/error_tables.h"

namespace qv::gate {

RpcError journal_error(const JournalError& error) {
  // The variant's number is the row's index, so the rows must keep the order of the enum.
  const auto& row = error_tables::kJournal[static_cast<std::size_t>(error.variant())];
  return RpcError::make(row.code, row.kind, error.display());
}

}  // namespace qv::gate
