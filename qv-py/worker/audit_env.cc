#include "qv-py/worker/audit_env.h"

#include <cstring>
#include <string.h>
#include <string_view>

extern char** environ;

namespace qv::worker {

namespace {

constexpr std::string_view kEntry = "QUORVEL_AUDIT=";

char** find_entry() {
  for (char** at = environ; at && *at; ++at)
    if (std::string_view(*at).starts_with(kEntry)) return at;
  return nullptr;
}

}  // namespace

std::optional<audit::EnvConfig> take_audit_env() {
  std::optional<audit::EnvConfig> config;
  bool first = true;
  // The block itself, not a copy: /proc/self/environ and every later reader
  // of `environ` must see the key gone.
  while (char** at = find_entry()) {
    char* entry = *at;
    if (first) config = audit::parse_env_config(std::string_view(entry).substr(kEntry.size()));
    first = false;
    for (char** p = at; *p; ++p) p[0] = p[1];
    ::explicit_bzero(entry, std::strlen(entry));
  }
  return config;
}

}  // namespace qv::worker
