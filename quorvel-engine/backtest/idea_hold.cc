#include "quorvel-engine/backtest/idea_hold.h"

namespace qv::backtest {

Result<Hold> idea_hold(const std::optional<std::string>& idea) {
  // Without a vault the id's form is not looked at.
  if (idea)
    return std::unexpected(
        RpcError::make(code::idea_refused, "idea_not_found", "there is no idea with that id in this project"));
  return Hold::none;
}

}  // namespace qv::backtest
