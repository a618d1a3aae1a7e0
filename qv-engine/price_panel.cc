#include "qv-engine/price_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "qv-engine/column_workers.h"
#include "qv-json/pyfmt.h"

namespace qv::config {
namespace {

// The field panels of one input; panels built from a Dataset are owned here,
// so their columns can be moved into the price panel instead of copied.
struct Fields {
  frame::Ordered<Panel> owned;
  struct Named {
    std::string_view name;
    const Panel* panel;
    Panel* owned;  // the same panel when it is owned here, else null
  };
  std::vector<Named> named;

  const Named* find(std::string_view name) const {
    for (const auto& n : named)
      if (n.name == name) return &n;
    return nullptr;
  }
};

Fields owned_fields(frame::Ordered<Panel>&& panels) {
  Fields fields;
  fields.owned = std::move(panels);
  for (auto& [name, panel] : fields.owned) fields.named.push_back({name, &panel, &panel});
  return fields;
}

EngineResult<Fields> fields_of(const PriceInput& prices) {
  Fields fields;
  if (auto* dataset = std::get_if<const Dataset*>(&prices.source())) {
    auto panels = (*dataset)->panels();
    if (!panels) return std::unexpected(EngineError::from(panels.error()));
    return owned_fields(std::move(*panels));
  } else if (auto* close = std::get_if<const Panel*>(&prices.source())) {
    fields.named.push_back({"close", *close, nullptr});
  } else {
    for (const auto& [name, panel] : *std::get<const frame::Ordered<Panel>*>(prices.source()))
      fields.named.push_back({name, &panel, nullptr});
  }
  return fields;
}

// The close panel's rows by time, the last row of a repeated time kept.
std::vector<std::size_t> kept_rows(const std::vector<std::int64_t>& times, bool& unchanged) {
  std::vector<std::size_t> rows(times.size());
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  unchanged = std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end();
  if (unchanged) return rows;
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
  std::vector<std::size_t> kept;
  kept.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i + 1 == rows.size() || times[rows[i + 1]] != times[rows[i]]) kept.push_back(rows[i]);
  return kept;
}

std::unordered_map<std::string_view, std::size_t> column_positions(const std::vector<std::string>& names) {
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) at.emplace(names[i], i);
  return at;
}

// A column shorter than its panel's index has no price in the rows it lacks.
double at_row(const std::vector<double>& column, std::size_t row) { return row < column.size() ? column[row] : NAN; }

constexpr std::size_t kNoColumn = SIZE_MAX;

// The source columns of the requests, in their order (kNoColumn: none, all
// NaN), each padded with NaN (or cut) to `rows` values: moved out of an owned
// panel by the last of the requests for it, copied by the others and whenever
// the panel is borrowed. The copies, most of the work, run side by side, and
// before the moves that could empty their source.
Columns take_columns(const Fields::Named& field, const std::vector<std::size_t>& requests, std::size_t rows) {
  const Panel& source = *field.panel;
  std::vector<char> moves(requests.size(), 0);
  if (field.owned) {
    std::vector<char> taken(source.values.size(), 0);
    for (std::size_t i = requests.size(); i-- > 0;)
      if (requests[i] != kNoColumn && !taken[requests[i]]) moves[i] = taken[requests[i]] = 1;
  }
  Columns out(requests.size());
  column_workers::each(requests.size(), requests.size() * rows, [&](std::size_t i) {
    if (moves[i]) return;
    if (requests[i] == kNoColumn) {
      out[i].assign(rows, NAN);
      return;
    }
    const auto& column = source.values[requests[i]];
    out[i].reserve(rows);
    out[i].assign(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(std::min(rows, column.size())));
    out[i].resize(rows, NAN);
  });
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!moves[i]) continue;
    out[i] = std::move(field.owned->values[requests[i]]);
    out[i].resize(rows, NAN);
  }
  return out;
}

// One column per symbol on the panel's bars: the field's value at the same
// time, NaN where the field has no such time or no such symbol.
Columns field_columns(const Fields::Named& field, const std::vector<std::int64_t>& bars,
                      const std::vector<std::string>& symbols) {
  const Panel& source = *field.panel;
  const auto& times = source.index.values;
  auto at = column_positions(source.symbols);
  if (times == bars) {
    std::vector<std::size_t> requests;
    for (const auto& symbol : symbols) {
      auto it = at.find(symbol);
      requests.push_back(it == at.end() ? kNoColumn : it->second);
    }
    return take_columns(field, requests, bars.size());
  }
  Columns out;
  out.reserve(symbols.size());
  std::unordered_map<std::int64_t, std::size_t> row_of_time;
  row_of_time.reserve(times.size());
  for (std::size_t r = 0; r < times.size(); ++r) row_of_time.insert_or_assign(times[r], r);
  std::vector<std::ptrdiff_t> row_of_bar(bars.size(), -1);
  for (std::size_t b = 0; b < bars.size(); ++b)
    if (auto it = row_of_time.find(bars[b]); it != row_of_time.end()) row_of_bar[b] = static_cast<std::ptrdiff_t>(it->second);
  for (const auto& symbol : symbols) {
    auto& column = out.emplace_back(bars.size(), NAN);
    auto it = at.find(symbol);
    if (it == at.end()) continue;
    const auto& values = source.values[it->second];
    for (std::size_t b = 0; b < bars.size(); ++b)
      if (row_of_bar[b] >= 0) column[b] = at_row(values, static_cast<std::size_t>(row_of_bar[b]));
  }
  return out;
}

std::unexpected<EngineError> no_prices_for(const std::vector<std::string>& missing) {
  return engine_error::value(fmt::format("No prices for symbols {}", pyfmt::py_list_str(missing)));
}

EngineResult<PricePanel> panel_of(Fields& fields, const std::optional<std::vector<std::string>>& symbols,
                                  PriceFields wanted) {
  const auto* close_field = fields.find("close");
  if (!close_field) return engine_error::value("prices need a close field");
  const Panel* close = close_field->panel;

  bool in_order = false;
  auto rows = kept_rows(close->index.values, in_order);
  PricePanel panel;
  panel.index.tz = close->index.tz;
  panel.index.values.reserve(rows.size());
  for (auto r : rows) panel.index.values.push_back(close->index.values[r]);

  panel.symbols = symbols ? *symbols : close->symbols;
  auto at = column_positions(close->symbols);
  std::vector<std::string> missing;
  for (const auto& s : panel.symbols)
    if (!at.contains(s)) missing.push_back(s);
  if (!missing.empty()) return no_prices_for(missing);

  std::vector<std::size_t> requests;
  for (const auto& s : panel.symbols) requests.push_back(at.at(s));
  if (in_order) {
    panel.close = take_columns(*close_field, requests, rows.size());
  } else {
    panel.close.reserve(requests.size());
    for (auto c : requests) {
      auto& column = panel.close.emplace_back();
      column.reserve(rows.size());
      for (auto r : rows) column.push_back(at_row(close->values[c], r));
    }
  }

  std::optional<Columns>* targets[] = {&panel.open, &panel.high, &panel.low};
  const char* names[] = {"open", "high", "low"};
  for (int i = 0; i < (wanted == PriceFields::All ? 3 : 1); ++i)
    if (const auto* source = fields.find(names[i])) *targets[i] = field_columns(*source, panel.index.values, panel.symbols);
  return panel;
}

}  // namespace

EngineResult<PricePanel> to_panel(const PriceInput& prices, const std::optional<std::vector<std::string>>& symbols,
                                  PriceFields wanted) {
  auto fields = fields_of(prices);
  if (!fields) return std::unexpected(fields.error());
  return panel_of(*fields, symbols, wanted);
}

EngineResult<PricePanel> to_panel(frame::Ordered<Panel>&& fields, const std::optional<std::vector<std::string>>& symbols,
                                  PriceFields wanted) {
  Fields owned = owned_fields(std::move(fields));
  return panel_of(owned, symbols, wanted);
}

EngineResult<PricePanel> symbols_of(const PricePanel& panel, const std::vector<std::string>& symbols) {
  auto at = column_positions(panel.symbols);
  std::vector<std::string> missing;
  for (const auto& s : symbols)
    if (!at.contains(s)) missing.push_back(s);
  if (!missing.empty()) return no_prices_for(missing);
  auto pick = [&](const Columns& columns) {
    Columns out;
    out.reserve(symbols.size());
    for (const auto& s : symbols) out.push_back(columns[at.at(s)]);
    return out;
  };
  PricePanel out{panel.index, symbols, pick(panel.close), std::nullopt, std::nullopt, std::nullopt};
  if (panel.open) out.open = pick(*panel.open);
  if (panel.high) out.high = pick(*panel.high);
  if (panel.low) out.low = pick(*panel.low);
  return out;
}

}  // namespace qv::config
