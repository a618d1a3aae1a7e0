/*
 * Gives each distinct indicator series a short name and turns it into the text of a comment or a
 * runtime call. Exporters add series while lowering, then go through specs() in order to emit
 * them.
 */
#include "qv-export/common/registry.h"

#include <fmt/format.h>

#include "qv-export/text_helpers.h"

namespace qv::exporter::common {

std::string SeriesSpec::window_str() const { return window ? std::to_string(*window) : "None"; }

std::string SeriesSpec::describe() const {
  std::string symbol = ticker ? *ticker : "<symbol>";
  std::string text;
  if (kind.starts_with("macd")) text = fmt::format("{}({},{},{}) of {}", kind, macd.fast, macd.slow, macd.signal, symbol);
  else if (window) text = fmt::format("{}({}) of {}", kind, *window, symbol);
  else text = fmt::format("{} of {}", kind, symbol);
  return safe_comment(text);
}

std::string Registry::add(std::string_view kind, const std::optional<std::string>& ticker,
                          const std::optional<std::int64_t>& window, ir::MacdParams macd) {
  // MACD parameters mean nothing to other kinds, so they are reset to keep them from splitting one
  // series into two.
  if (!kind.starts_with("macd")) macd = ir::MacdParams{};
  Key key{std::string(kind), ticker, window, macd.fast, macd.slow, macd.signal};
  if (auto it = names_.find(key); it != names_.end()) return it->second;
  // The size is read before the push, so the number in a name is the position in specs_.
  std::string name = "s" + std::to_string(specs_.size());
  specs_.push_back(SeriesSpec{name, std::string(kind), ticker, window, macd});
  names_.emplace(std::move(key), name);
  return name;
}

IndCall ind_call(const SeriesSpec& s, std::string_view high, std::string_view low, std::string_view close) {
  auto d = [](std::int64_t x) { return std::to_string(x); };
  std::string c(close);
  if (s.kind == "price") return {"ind_price", {c}};
  if (s.kind == "atr") return {"ind_atr", {std::string(high), std::string(low), c, s.window_str()}};
  // The signal period is not passed for the plain line, though it is still part of the series key.
  if (s.kind == "macd") return {"ind_macd", {c, d(s.macd.fast), d(s.macd.slow)}};
  if (s.kind == "macd_signal" || s.kind == "macd_hist")
    return {"ind_" + s.kind, {c, d(s.macd.fast), d(s.macd.slow), d(s.macd.signal)}};
  return {"ind_" + s.kind, {c, s.window_str()}};
}

std::string call_text(const IndCall& call) { return fmt::format("{}({})", call.function, fmt::join(call.args, ", ")); }

}  // namespace qv::exporter::common
