// The audit configuration a worker may find in its environment:
// "v1:" + descriptor + ":" + key text, optionally ":" + folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-py/protocol/audit/signing.h"

namespace qv::audit {

struct EnvConfig {
  int fd = -1;
  Key key;
  std::optional<std::string> folder;  // everything after the third ":", when not empty
};

// The value of QUORVEL_AUDIT (without the name); nothing for any other form.
std::optional<EnvConfig> parse_env_config(std::string_view value);

}  // namespace qv::audit
