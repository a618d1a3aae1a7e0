// The canonical JSON text hashed into content ids and cut seeds: objects'
// members sorted by key in byte order, no spaces, scalars as the compact
// writer prints them. It must never change from build to build.
#pragma once

#include <string>

#include "qv-json/value.h"

namespace qv::checks::lookahead {

std::string canonical(const json::Value& value);

}  // namespace qv::checks::lookahead
