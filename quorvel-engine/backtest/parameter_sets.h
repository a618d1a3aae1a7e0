// The parameter sets of one backtest.run: one set (`params`), every
// combination of a grid (`grid`, first member slowest), or one empty set.
// Checked before any file is read, so a bad grid costs nothing.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::backtest {

inline constexpr std::size_t kMaxParams = 64;
inline constexpr std::size_t kMaxSets = 200;
inline constexpr std::size_t kMaxParamsText = 65536;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxDepth = 8;

// A name that is a Python identifier of at most 64 bytes, not starting
// "_lab" in any case, with a value nested at most 8 deep.
Result<void> check_param(std::string_view name, const json::Value& value);

Result<std::vector<json::Object>> parameter_sets(const std::optional<json::Object>& params,
                                                 const std::optional<json::Object>& grid);

}  // namespace qv::backtest
