// The params of backtest.run, read strictly by `core::parse`, and the
// checks of their values that run before any file is touched.
//
// `costs` is an object of three optional numbers or a list of at most three
// (commission, slippage, borrow); what is left out takes its default.
// `backtest::failed` is the one error of a run that failed for a reason that
// is not a refusal of the request's own inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv-journal/ledger/ledger_line.h"
#include "qv-json/fields.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::backtest {

inline constexpr double kCostBound = 10000.0;
inline constexpr std::size_t kNoteChars = 2000;

struct Costs {
  double commission_bps = 5.0;
  double slippage_bps = 5.0;
  double borrow_bps = 0.0;  // a year
};

struct BacktestParams {
  static constexpr std::string_view kName = "BacktestParams";
  std::string file;
  std::string entry;
  std::string data_path;
  std::optional<json::Object> params;
  std::optional<json::Object> grid;
  std::optional<Costs> costs;
  std::optional<std::string> note;
  std::optional<std::string> idea;
  std::optional<shape::Market> market;
  std::optional<bool> no_ask;
  void fields(json::Record& r);
};

// The effective costs: each finite and within 0..=10000, else
// "costs.{member} must be 0..=10000" naming the first in member order.
Result<Costs> checked_costs(const std::optional<Costs>& costs);
// At most 2000 Unicode scalar values.
Result<void> check_note(const std::optional<std::string>& note);
// The extension after the last dot of the last name, "py" in any ASCII case
// (exact when `exact`); a name whose only dot leads has none.
Result<void> check_py_name(std::string_view file, bool exact);

// -32032 backtest_failed "backtest failed: {reason}".
RpcError failed(std::string_view reason);

}  // namespace qv::backtest

namespace qv::json {
template <>
struct Decode<backtest::Costs> {
  static std::expected<backtest::Costs, std::string> from(const Value& v);
};
template <>
struct Decode<shape::Market> {
  static std::expected<shape::Market, std::string> from(const Value& v);
};
// A market word may arrive as null, which the optional reader takes as none.
template <>
struct Decode<std::optional<shape::Market>> {
  static std::expected<std::optional<shape::Market>, std::string> from(const Value& v) { return shape::read_market(v); }
};
}  // namespace qv::json
