// The refusal of request parameters that name a secret file: a path member
// whose last piece is a ".env" file (".env", ".env.local", ".envrc", any
// case) that is no example (".example", ".sample", ".template", ".dist").
// The gateway and the bridge client ask before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "quorvel-mcp/core/engine_error.h"

namespace qv::mcp::secret_files {

// The first path member of the method's params that names a secret file.
std::optional<std::string> secret_path_field(std::string_view method, const json::Object& params);

// Kind secret_file, code -32602, data {kind, field}.
child::EngineError secret_file_error(std::string_view field);

}  // namespace qv::mcp::secret_files
