// The words both sides give for a run that is Not proven yet because it is
// one parameter set: the engine's validation text and the tool server's hint
// say the same thing.
#pragma once

#include <string_view>

namespace qv::replies {

// A clause that reads after "Not proven yet: " and after "but".
inline constexpr std::string_view kOneSet =
    "it is one parameter set, so the checks that judge the whole search (PBO, walk-forward, purged CV) "
    "had no other set to judge it against";

}  // namespace qv::replies
