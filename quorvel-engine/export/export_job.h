// The export job: checks and reads the description, generates the code,
// names the file and writes it; answers the export.generate reply.
#pragma once

#include <string>

#include "qv-json/value.h"
#include "quorvel-engine/export/export_params.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::exports {

inline constexpr std::size_t kMaxIrBytes = 1'048'576;

Result<> export_job(const json::Value& ir, const Language& language, const std::string& root);

}  // namespace qv::exports
