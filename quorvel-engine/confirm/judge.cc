/*
 * Reads a slice's visible data from the vault and decides whether it can be judged. The dataset
 * that read_slice parses is what judgeable expects; judgeable finds the visible symbols and, for
 * two or more, builds a panel and passes it to grid_refusal. Failures travel back as RpcError
 * values, with vault errors converted on the way.
 */
#include "quorvel-engine/confirm/judge.h"

#include <algorithm>

#include "qv-engine/price_panel.h"
#include "qv-journal/vault/visible_symbols.h"
#include "qv-validate/panel.h"
#include "quorvel-engine/backtest/idea_slice.h"
#include "quorvel-engine/backtest/tail_rows.h"
#include "quorvel-engine/confirm/vault_day.h"
#include "quorvel-engine/backtest/vault_refusal.h"
#include "quorvel-engine/confirm/visible_rows.h"

namespace qv::confirm {

Result<vault::VisibleSlice> read_slice(const vault::Vault& vault, const vault::SliceRecord& slice) {
  if (slice.refs_sha256)
    if (auto refs = vault.checked(slice, "refs.bin", slice.refs_sha256); !refs) return std::unexpected(vault::to_rpc(refs.error()));
  auto bytes = vault.visible_bytes(slice);
  if (!bytes) return std::unexpected(vault::to_rpc(bytes.error()));
  auto parsed = vault::parse_visible(slice, std::move(*bytes));
  if (!parsed) return std::unexpected(vault::to_rpc(parsed.error()));
  return std::move(*parsed);
}

}  // namespace qv::confirm

namespace qv::judge {

namespace {

RpcError off_grid(std::vector<json::Object> assets) {
  // The objects come from grid_refusal, which sets "symbol" on each, so the lookups are
  // dereferenced without a null test.
  std::stable_sort(assets.begin(), assets.end(), [](const json::Object& a, const json::Object& b) {
    return a.find("symbol")->as_string() < b.find("symbol")->as_string();
  });
  RpcError e = vault::refusal(code::confirm_unscorable, "off_grid",
                              "this file has assets that miss bar times other assets have");
  e.data.push_back("off_grid_assets", json::Array(assets.begin(), assets.end()));
  return e;
}

// The grid test over the panel's bars and closes; none when it passes.
std::optional<RpcError> grid_refusal(const PricePanel& panel) {
  const std::vector<std::int64_t>& times = panel.index.values;
  std::size_t bars = times.size();
  // The shortest close column sets the length of the test, so the copies below stay in range: 10
  // times with closes of 10 and 9 give 9 bars.
  for (const auto& close : panel.close) bars = std::min(bars, close.size());
  std::vector<AssetSeries> assets;
  for (std::size_t j = 0; j < panel.symbols.size() && j < panel.close.size(); ++j)
    assets.push_back({panel.symbols[j], std::vector<double>(panel.close[j].begin(), panel.close[j].begin() + bars)});
  auto checked = OneGrid::check(std::span(times.data(), bars), assets);
  const auto* off = std::get_if<NotCommonCalendar>(&checked);
  if (off == nullptr) return std::nullopt;
  std::vector<json::Object> named;
  if (off->off_grid)
    for (const OffGrid& gap : *off->off_grid) {
      if (!gap.symbol) continue;
      // The gap ends are positions in `times`; one outside the tested bars has no day to show, so
      // the refusal falls back to the general one.
      if (gap.from >= bars || gap.to >= bars) return ideas::held_back_refused();
      named.push_back(json::Object{{"symbol", *gap.symbol},
                                   {"gap_from", vault::day(times[gap.from], panel.index.tz)},
                                   {"gap_to", vault::day(times[gap.to], panel.index.tz)}});
    }
  // The calendar test failed but no gap carries a symbol, so there is nothing to list under
  // off_grid_assets.
  if (named.empty()) return ideas::held_back_refused();
  return off_grid(std::move(named));
}

}  // namespace

Result<Judgeable> judgeable(std::int64_t boundary_ns, vault::Origin origin, const Dataset& visible) {
  const bool cut = origin == vault::Origin::harness;
  auto symbols = confirm::visible::visible_symbols(visible, cut, boundary_ns);
  if (!symbols) return std::unexpected(vault::to_rpc(symbols.error()));
  if (symbols->empty()) return std::unexpected(ideas::held_back_refused());
  Judgeable out{cut, boundary_ns, *symbols, symbols->size()};
  // A single symbol has no other to share a grid with, so its gaps are not tested and no panel is
  // built.
  if (out.count == 1) return out;

  // Harness data is cut at the boundary before the grid test; first-sight data goes in uncut.
  const Dataset rows = confirm::VisibleRows::only(out.symbols, cut ? step_runner::cut_dataset(visible, boundary_ns)
                                                                   : visible);
  auto panel = config::to_panel(rows, out.symbols);
  if (!panel) return std::unexpected(ideas::held_back_refused());
  if (auto refused = grid_refusal(*panel)) return std::unexpected(std::move(*refused));
  return out;
}

}  // namespace qv::judge
