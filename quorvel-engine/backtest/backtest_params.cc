/*
 * Binds the keys of a backtest request to their members, decodes costs and market from JSON, and
 * checks the values that have limits. Decoding settles only shape and type, so a cost of -1
 * decodes and is refused later by checked_costs. The checks keep no state and hand back each
 * refusal as an error value.
 */
#include "quorvel-engine/backtest/backtest_params.h"

#include <fmt/format.h>

#include <cmath>

#include "qv-journal/ledger/ledger_line.h"

namespace qv::backtest {

void BacktestParams::fields(json::Record& r) {
  r.required("file", file)
      .required("entry", entry)
      .required("data_path", data_path)
      .optional("params", params)
      .optional("grid", grid)
      .optional("costs", costs)
      .optional("note", note)
      .optional("idea", idea)
      .optional("market", market)
      .optional("no_ask", no_ask);
}

Result<Costs> checked_costs(const std::optional<Costs>& costs) {
  // Absent costs become the defaults 5, 5 and 0, which pass through the same loop.
  Costs c = costs.value_or(Costs{});
  // The order here decides which member an error names: with commission -1 and slippage 20000,
  // only commission_bps is reported. The message spells out its limit apart from kCostBound, so
  // change both together.
  const std::pair<std::string_view, double> members[] = {
      {"commission_bps", c.commission_bps}, {"slippage_bps", c.slippage_bps}, {"borrow_bps", c.borrow_bps}};
  for (const auto& [name, value] : members) {
    // NaN fails both comparisons; -0.0 passes.
    if (!(std::isfinite(value) && value >= 0.0 && value <= kCostBound))
      return std::unexpected(invalid_params(fmt::format("costs.{} must be 0..={}", name, 10000)));
  }
  return c;
}

Result<void> check_note(const std::optional<std::string>& note) {
  // Counts characters, not bytes: 2000 two-byte letters take 4000 bytes and still pass. An absent
  // note passes too.
  if (note && ledger::scalar_count(*note) > kNoteChars)
    return std::unexpected(invalid_params(fmt::format("note must be at most {} characters", kNoteChars)));
  return {};
}

Result<void> check_py_name(std::string_view file, bool exact) {
  // Without a slash the whole string is the name.
  std::string_view name = file.substr(file.find_last_of('/') == std::string_view::npos ? 0 : file.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  bool ok = false;
  // A dot at position 0 starts a hidden name, not an extension, so ".py" is refused.
  if (dot != std::string_view::npos && dot > 0) {
    std::string_view ext = name.substr(dot + 1);
    // Setting bit 0x20 lowers an ASCII capital: 'P' (0x50) becomes 'p' (0x70). So "a.PY" passes
    // unless exact is set.
    if (exact)
      ok = ext == "py";
    else
      ok = ext.size() == 2 && (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'y';
  }
  if (!ok) return std::unexpected(invalid_params("file must be a .py file"));
  return {};
}

RpcError failed(std::string_view reason) {
  return RpcError::make(code::backtest_failed, "backtest_failed", fmt::format("backtest failed: {}", reason));
}

}  // namespace qv::backtest

namespace qv::json {

using backtest::Costs;

std::expected<Costs, std::string> Decode<Costs>::from(const Value& v) {
  Costs c;
  if (v.is_array()) {
    const Array& items = v.as_array();
    double* slots[] = {&c.commission_bps, &c.slippage_bps, &c.borrow_bps};
    // Slots past the end of a short list keep their defaults: [1] gives 1, 5, 0. The bound of 3
    // keeps the index inside slots; longer lists are refused after the loop, so a bad element
    // among the first three is reported first.
    for (size_t i = 0; i < items.size() && i < 3; ++i) {
      auto d = Decode<double>::from(items[i]);
      if (!d) return std::unexpected(d.error());
      *slots[i] = *d;
    }
    if (items.size() > 3) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
    return c;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Costs"));
  // Read into optionals so that a member left out doesn't overwrite its default.
  std::optional<double> commission, slippage, borrow;
  auto r = Record("Costs")
               .optional("commission_bps", commission)
               .optional("slippage_bps", slippage)
               .optional("borrow_bps", borrow)
               .read(v.as_object());
  if (!r) return std::unexpected(r.error());
  if (commission) c.commission_bps = *commission;
  if (slippage) c.slippage_bps = *slippage;
  if (borrow) c.borrow_bps = *borrow;
  return c;
}

std::expected<shape::Market, std::string> Decode<shape::Market>::from(const Value& v) {
  auto m = shape::read_market(v);
  if (!m) return std::unexpected(m.error());
  // read_market can succeed with no market; that is an error here, while the optional decoder in
  // the header lets it through.
  if (!*m) return std::unexpected(invalid_type(v, "enum Market"));
  return **m;
}

}  // namespace qv::json
