// Objects the tool server sends are written with their members in ascending
// byte order of their names, at every depth, whatever order built them.
#pragma once

#include "qv-json/value.h"

namespace qv::mcp {

json::Value sorted(json::Value value);

}  // namespace qv::mcp
