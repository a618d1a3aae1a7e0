// Test helpers. in_child runs a function in a forked child (confinement cannot be
// lifted, so each confined check gets its own process) and gives back the
// text it returned, or what went wrong.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "testing/cc/in_child.h"

namespace qv::sandbox::testing {

inline std::string in_child(const std::function<std::string()>& body) {
  auto child = qv::testing::run_in_child(body);
  if (!child) return "<" + child.error() + " failed>";
  if (!qv::testing::exited_cleanly(*child)) return "<child died: " + std::to_string(child->status) + ">";
  return child->text;
}

// Whether bubblewrap can make its namespaces here (a container may forbid it).
inline bool bwrap_works() {
  return access("/usr/bin/bwrap", X_OK) == 0 &&
         std::system("/usr/bin/bwrap --unshare-all --unshare-user --dev-bind / / true >/dev/null 2>&1") == 0;
}

}  // namespace qv::sandbox::testing
