// Checkpoint requests: put project files back to earlier contents. A stage
// prepares one file's bytes beside its target at once, so that a commit only
// renames prepared files into place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/fields.h"
#include "quorvel-engine/core/engine.h"
#include "quorvel-engine/core/rpc_error.h"
#include "quorvel-engine/core/trust.h"

namespace qv::checkpoint {

struct StageParams {
  static constexpr std::string_view kName = "StageParams";
  std::string txn;
  std::string path;
  std::optional<std::string> bytes;  // base64; none: the file is not to exist
  void fields(json::Record& r) { r.required("txn", txn).required("path", path).optional("bytes", bytes); }
};

struct TxnParams {
  static constexpr std::string_view kName = "TxnParams";
  std::string txn;
  void fields(json::Record& r) { r.required("txn", txn); }
};

Result<> read(core::Engine& engine, std::string_view path, const trust::Trust& trust);
Result<> stage(core::Engine& engine, const StageParams& params, const trust::Trust& trust);
Result<> commit(core::Engine& engine, const TxnParams& params, const trust::Trust& trust);
Result<> abort(core::Engine& engine, const TxnParams& params, const trust::Trust& trust);

}  // namespace qv::checkpoint
