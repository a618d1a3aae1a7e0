// The indicator series of one export: each distinct (kind, ticker, window,
// MACD parameters) series once, named "s0", "s1", ... in order of first use.
// Offsets are not part of the key; they apply where a series is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv-strategy/ir.h"

namespace qv::exporter::common {

struct SeriesSpec {
  std::string name;
  std::string kind;
  std::optional<std::string> ticker;  // none: the symbol being run
  std::optional<std::int64_t> window;
  ir::MacdParams macd;

  // The window in decimal, or "None".
  std::string window_str() const;
  // "sma(20) of <symbol>", "macd(12,26,9) of SPY", "price of SPY", comment-safe.
  std::string describe() const;
};

class Registry {
 public:
  std::string add(std::string_view kind, const std::optional<std::string>& ticker,
                  const std::optional<std::int64_t>& window, ir::MacdParams macd);
  const std::vector<SeriesSpec>& specs() const { return specs_; }

 private:
  using Key = std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>, std::int64_t,
                         std::int64_t, std::int64_t>;
  std::vector<SeriesSpec> specs_;
  std::map<Key, std::string> names_;
};

struct IndCall {
  std::string function;
  std::vector<std::string> args;
};

// The runtime function that computes a series and its arguments, given the
// target's expressions for the symbol's high, low and close arrays.
IndCall ind_call(const SeriesSpec& s, std::string_view high, std::string_view low, std::string_view close);
// The call as C-family text: the function, then its arguments in parentheses.
std::string call_text(const IndCall& call);

}  // namespace qv::exporter::common
