// The words both sides give for why a run is Not proven yet: the engine's
// validation text and the tool server's hint say the same thing. Each is a
// clause that reads after "Not proven yet: " and after "but".
#pragma once

#include <string>
#include <string_view>

namespace qv::replies {

// One parameter set: the whole-search checks had nothing to judge.
inline constexpr std::string_view kOneSet =
    "it is one parameter set, so the checks that judge the whole search (PBO, walk-forward, purged CV) "
    "had no other set to judge it against";

// A deflated Sharpe between Not robust's bar and Robust's 95%, as a whole
// percent below 95; a value that is not finite leaves the figure out.
std::string deflated_short_of_robust(double dsr_f);

}  // namespace qv::replies
