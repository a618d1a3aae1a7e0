// Whether a Confirm is still open for the idea a run belongs to: the run
// was made on a registered idea's visible part, the idea is not closed and
// no shot has been spent on it. Never creates the vault; every failure to
// read a chain reads as "not open".
#pragma once

#include <filesystem>

#include "qv-json/pyjson.h"

namespace qv::lab {

bool confirm_open(const std::filesystem::path& root, const pyjson::Object& params);

}  // namespace qv::lab
