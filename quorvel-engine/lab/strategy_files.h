// The live check of journal.strategies: whether each row's best robust run's
// strategy file is still in the project and whether it changed since, within
// a wall-time budget; rows past the budget keep "not known".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qv-journal/journal/journal.h"

namespace qv::lab {

inline constexpr std::chrono::milliseconds kFileCheckBudget{500};
inline constexpr std::uint64_t kFileCheckBytes = 1'048'576;

using Clock = std::function<std::chrono::steady_clock::time_point()>;

void check_strategy_files(const Journal& journal, const std::string& root, std::vector<StrategyRow>& rows,
                          const Clock& now = std::chrono::steady_clock::now);

}  // namespace qv::lab
