/*
 * Reads a slice's bytes into a dataset and a prepared form for check runs, then works out how many
 * rows are visible. parse_bytes goes through the same bytes twice, once for each form.
 * parse_visible builds on it and adds the row count, which depends on the boundary only for a
 * first-sight slice.
 */
#include "qv-journal/vault/slice_parse.h"

#include <algorithm>
#include <limits>
#include <set>

#include "qv-data/loaders/load.h"

namespace qv::vault {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The table's column order: a dropped column keeps its symbol with NaN closes.
Dataset in_column_order(Dataset loaded, const table::Table& table) {
  const std::string* time_name = loaders::role(loaded.meta.roles, "time");
  frame::Index index;
  // Copied before the frames are moved out; a filler column takes its times and its length from
  // here.
  if (!loaded.frames.empty()) index = loaded.frames.front().second.index;
  Dataset out;
  out.meta = loaded.meta;
  std::set<std::string> placed;
  // Moves the symbol's frame to the output and erases it from the input, so what is left at the
  // end matched no column name.
  const auto take = [&](const std::string& symbol) {
    auto it = std::find_if(loaded.frames.begin(), loaded.frames.end(), [&](const auto& f) { return f.first == symbol; });
    if (it == loaded.frames.end()) return false;
    out.frames.push_back(std::move(*it));
    loaded.frames.erase(it);
    return true;
  };
  for (const auto& name : table.names) {
    // The time column is no symbol, and a repeated name is placed only once.
    if ((time_name && name == *time_name) || placed.contains(name)) continue;
    placed.insert(name);
    if (take(name)) continue;
    frame::Frame empty;
    empty.index = index;
    // For the header date,bbb,aaa,ccc with two rows and nothing under aaa, aaa gets two NaN closes
    // between bbb and ccc.
    empty.columns.emplace_back("close", std::vector<double>(index.values.size(), kNaN));
    out.frames.emplace_back(name, std::move(empty));
  }
  // Frames that match no column name go last, so none is lost.
  for (auto& rest : loaded.frames) out.frames.push_back(std::move(rest));
  return out;
}

}  // namespace

std::expected<ParsedSlice, VaultError> parse_bytes(const SliceRecord& record, std::string bytes) {
  const std::string name = data_name(record.data_path);
  auto loaded = loaders::load_table_bytes(bytes, name, {}, loaders::kRowCap, loaders::kColumnCap);
  if (!loaded) return std::unexpected(data_changed());
  Dataset dataset = std::move(loaded->dataset);
  if (record.origin == Origin::harness && dataset.meta.layout == "wide")
    dataset = in_column_order(std::move(dataset), loaded->table);
  // The bytes are given away only here, because the table loader above still needed them.
  auto prepared = checks::truncate::Prepared::from_bytes(std::move(bytes), name);
  if (!prepared) return std::unexpected(data_changed());
  return ParsedSlice{std::move(dataset), std::move(*prepared)};
}

std::expected<VisibleSlice, VaultError> parse_visible(const SliceRecord& record, std::string bytes) {
  auto parsed = parse_bytes(record, std::move(bytes));
  if (!parsed) return std::unexpected(parsed.error());
  const auto& bars = parsed->prepared.distinct_times;
  std::size_t k = parsed->prepared.times.size();
  if (record.origin == Origin::first_sight) {
    // The search needs distinct_times in ascending order and finds the first bar not before the
    // boundary. With bars on January 1, 2 and 3 and the boundary on January 2 it stops at index 1,
    // so one bar is visible; a boundary between two bars is refused.
    const auto at = std::lower_bound(bars.begin(), bars.end(), record.boundary_ns);
    if (at == bars.end() || *at != record.boundary_ns) return std::unexpected(data_changed());
    k = static_cast<std::size_t>(at - bars.begin());
  }
  return VisibleSlice{std::move(parsed->dataset), std::move(parsed->prepared), k};
}

}  // namespace qv::vault
