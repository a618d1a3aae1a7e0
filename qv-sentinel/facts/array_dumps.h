// The array dumps of the plain names, settled by the pass rule of
// fixpoint.h with the same result pass by pass. A name unknown on a pass
// stands for its own Name dump, so along a chain of aliases (b = a, c = b,
// ...) every alias changes on every pass until the chain's head reaches it:
// recomputing them would cost the square of the chain's length. Here an
// alias with one binding that names another name is never recomputed: its
// dump on pass k is its target's dump on pass k - 1, read off the target's
// history. Only the other names are recomputed, on the passes where
// something they name changes.
#pragma once

#include <string>

#include "qv-sentinel/facts/fixpoint.h"
#include "qv-sentinel/facts/record.h"

namespace qv::facts {

TextMap<std::string> settled_array_dumps(const Facts& facts, const PlainNames& plain);

}  // namespace qv::facts
