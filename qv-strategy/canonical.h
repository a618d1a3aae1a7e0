// The canonical form of a description: one fixed JSON shape (defaults filled
// in, unset and empty optional members left out, numbers typed as the model
// types them), written as Python's json.dumps would write it.
//
// `ir_hash` is the SHA-256 of json.dumps(v, sort_keys=True,
// separators=(",", ":")): descriptions that differ only in key order,
// spacing, defaults or 50 against 50.0 hash alike. `to_json_compact` is
// json.dumps(v), members in model order.
#pragma once

#include <string>

#include "qv-json/pyjson.h"
#include "qv-strategy/ir.h"

namespace qv::ir {

pyjson::PyJson to_pyjson(const Strategy& s);
pyjson::PyJson to_pyjson(const Node& n);
pyjson::PyJson to_pyjson(const Condition& c);
pyjson::PyJson to_pyjson(const Operand& o);
pyjson::PyJson to_pyjson(const IndicatorRef& r);
pyjson::PyJson params_json(const Params& p);

std::string canonical_text(const Strategy& s);
std::string to_json_compact(const Strategy& s);
// 64 lowercase hexadecimal digits, no prefix.
std::string ir_hash(const Strategy& s);

}  // namespace qv::ir
