// Python's str and repr of a value as json.loads would give it, for the
// reader's messages ("unknown node kind 'weights'", "got True").
#pragma once

#include <string>

#include "qv-json/pyjson.h"

namespace qv::ir {

std::string py_str_of_json(const pyjson::PyJson& v);
std::string py_repr_of_json(const pyjson::PyJson& v);

}  // namespace qv::ir
