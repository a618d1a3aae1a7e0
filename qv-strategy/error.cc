/*
 * Builds the message for whichever alternative is held; an empty problem list leaves just the
 * header line.
 */
#include "qv-strategy/error.h"

namespace qv::error {

std::string StrategyError::text() const {
  if (const auto* p = std::get_if<Parse>(&v)) return p->message;
  std::string out = "invalid strategy:";
  for (const auto& problem : std::get<Invalid>(v).problems) out += "\n  - " + problem;
  return out;
}

}  // namespace qv::error
