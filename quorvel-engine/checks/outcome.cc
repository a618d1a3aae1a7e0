#include "quorvel-engine/checks/outcome.h"

namespace qv::checks {

std::optional<std::string> Outcome::label() const {
  if (is_pass()) return std::nullopt;
  if (const auto* nv = reason()) return nv->reason();
  return sentinel() ? "Not robust \u00b7 Sentinel found a blocking problem"
                    : "Not robust \u00b7 past positions change when data is added";
}

}  // namespace qv::checks
