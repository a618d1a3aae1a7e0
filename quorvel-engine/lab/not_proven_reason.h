// Why a validated run is Not proven yet rather than Robust, as one clause for
// the validation text ("Not proven yet: <reason>"): one parameter set, a
// deflated Sharpe short of Robust's bar, a search judged short, look-ahead
// checks that gave no answer or had no sandbox, a position held past its
// symbol's last price. Several reasons are joined with "; and ".
#pragma once

#include <string>

#include "qv-journal/journal/journal.h"

namespace qv::lab {

std::string not_proven_reason(const LabValidation& v, const LabExtras& extras);

}  // namespace qv::lab
