// error::StrategyError — why a strategy description was refused: one reader
// message, or every problem validation found.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace qv::error {

struct StrategyError {
  struct Parse {
    std::string message;
  };
  struct Invalid {
    std::vector<std::string> problems;
  };
  std::variant<Parse, Invalid> v;

  static StrategyError parse(std::string message) { return {Parse{std::move(message)}}; }
  static StrategyError invalid(std::vector<std::string> problems) { return {Invalid{std::move(problems)}}; }

  // The message itself, or "invalid strategy:" and one "\n  - " line a problem.
  std::string text() const;
};

}  // namespace qv::error
