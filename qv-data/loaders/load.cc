#include "qv-data/loaders/load.h"

#include <cmath>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "qv-json/pyfmt.h"
#include "qv-data/table/csv_reader.h"
#include "qv-data/table/parquet_reader.h"

namespace qv::loaders {

namespace {

constexpr std::string_view kFields[] = {"open", "high", "low", "close", "adj_close", "volume"};

std::string valid_utf8(std::string_view text, bool lower) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (lower) u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The last path component, or none when it is not a file name.
std::optional<std::string_view> file_name(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

const table::Column* first_named(const table::Table& t, std::string_view name) {
  for (std::size_t i = 0; i < t.names.size() && i < t.columns.size(); ++i)
    if (t.names[i] == name) return &t.columns[i];
  return nullptr;
}

std::unexpected<DataError> missing(std::string_view name) {
  return std::unexpected(DataError::missing_column(std::string(name)));
}

DataResult<Dataset> long_frames(const table::Table& table, const Roles& roles, const LoadOptions& options) {
  auto* symbol_name = role(roles, "symbol");
  if (!symbol_name) return error::value("Long layout needs a symbol column; pass mapping={'symbol': ...}");
  auto* symbols = first_named(table, *symbol_name);
  if (!symbols) return missing(*symbol_name);
  auto keys = symbols->keys();
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i]) continue;
    auto [it, fresh] = groups.try_emplace(*keys[i]);
    if (fresh) order.push_back(*keys[i]);
    it->second.push_back(i);
  }
  auto date_order = options.date_order;
  if (auto* time_name = role(roles, "time")) {
    if (auto* time = first_named(table, *time_name)) {
      auto settled = dates::infer_date_order(*time, options.date_order);
      if (!settled) return std::unexpected(settled.error());
      date_order = *settled;
    }
  }
  Dataset out;
  out.frames.reserve(order.size());
  for (const auto& key : order) {
    auto f = frame_from(table.take(groups[key]), roles, options.tz, date_order);
    if (!f) return std::unexpected(f.error());
    out.frames.emplace_back(key, std::move(*f));
  }
  return out;
}

DataResult<Dataset> wide_frames(const table::Table& table, const Roles& roles, const LoadOptions& options) {
  auto* time_name = role(roles, "time");
  if (!time_name) return error::value("Wide layout needs a time column; pass mapping={'time': ...}");
  auto* time = first_named(table, *time_name);
  if (!time) return missing(*time_name);
  auto index = dates::to_time_index(*time, options.tz, options.date_order);
  if (!index) return std::unexpected(index.error());
  // A file of a header alone has no numbers to tell price columns by: each
  // column is a symbol without bars, as a long or one-symbol header loads,
  // and the data check calls it empty.
  const bool header_only = index->values.empty();
  Dataset out;
  std::unordered_map<std::string_view, std::size_t> placed;  // symbol -> its frame's position
  for (std::size_t i = 0; i < table.names.size() && i < table.columns.size(); ++i) {
    const auto& name = table.names[i];
    if (name == *time_name) continue;
    auto values = table.columns[i].to_numeric();
    bool any = header_only;
    for (double v : values) any = any || !std::isnan(v);
    if (!any) continue;
    frame::Frame f{*index, {{"close", std::move(values)}}};
    // A repeated header keeps its first place and its last values.
    auto [same, fresh] = placed.try_emplace(name, out.frames.size());
    if (fresh)
      out.frames.emplace_back(name, std::move(f));
    else
      out.frames[same->second].second = std::move(f);
  }
  if (out.frames.empty()) return error::value("Wide layout found no numeric price columns");
  return out;
}

}  // namespace

std::optional<std::string> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return valid_utf8(name->substr(dot + 1), true);
}

std::string stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return "";
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return valid_utf8(*name, false);
  return valid_utf8(name->substr(0, dot), false);
}

DataResult<table::Table> read_table_bytes(std::string_view bytes, std::string_view path, const Mapping& mapping,
                                          std::uint64_t row_cap, std::size_t column_cap) {
  auto ext = extension(path);
  DataResult<table::Table> t;
  if (ext == "csv" || ext == "txt" || ext == "tsv") {
    table::SymbolColumnFn symbol_column =
        [&](const std::vector<std::string>& names) -> DataResult<std::optional<std::string>> {
      auto roles = infer(names, mapping, nullptr);
      if (!roles) return std::unexpected(roles.error());
      auto* s = role(*roles, "symbol");
      return s ? std::optional(*s) : std::nullopt;
    };
    t = table::read_csv_bytes(bytes, path, ext == "tsv", symbol_column, column_cap);
  } else if (ext == "parquet" || ext == "pq") {
    t = table::read_parquet_bytes(bytes, row_cap, column_cap);
  } else {
    return error::value(fmt::format("Unsupported file type {}; use CSV or Parquet",
                                    pyfmt::py_repr_str(ext ? "." + *ext : std::string())));
  }
  if (!t) return t;
  if (!t->columns.empty() && t->columns.front().size() > row_cap)
    return error::value(fmt::format("the file has {} rows; the limit is {}", t->columns.front().size(), row_cap));
  return t;
}

DataResult<frame::Frame> frame_from(const table::Table& table, const Roles& roles, std::optional<std::string_view> tz,
                                    std::optional<DateOrder> order) {
  auto* time_name = role(roles, "time");
  if (!time_name)
    return error::value("Could not find a time column (date/datetime/timestamp); pass mapping={'time': ...}");
  if (!role(roles, "close") && !role(roles, "adj_close"))
    return error::value("Could not find a close column; pass mapping={'close': ...}");
  frame::Frame f;
  for (auto field : kFields) {
    auto* name = role(roles, field);
    if (!name) continue;
    auto* column = first_named(table, *name);
    if (!column) return missing(*name);
    f.columns.emplace_back(std::string(field), column->to_numeric());
  }
  auto* time = first_named(table, *time_name);
  if (!time) return missing(*time_name);
  auto index = dates::to_time_index(*time, tz, order);
  if (!index) return std::unexpected(index.error());
  f.index = std::move(*index);
  if (!f.column("close")) f.columns.emplace_back("close", *f.column("adj_close"));
  return f;
}

DataResult<Dataset> load_table(const table::Table& table, const LoadOptions& options, std::string source) {
  auto roles = infer(table.names, options.mapping, &table);
  if (!roles) return std::unexpected(roles.error());
  std::string layout = options.layout;
  std::vector<std::string> warnings;
  if (layout == "auto") {
    if (role(*roles, "symbol")) {
      layout = "long";
    } else if (role(*roles, "close") || role(*roles, "adj_close")) {
      layout = "single";
      std::set<std::string> claimed;
      for (const auto& [f, c] : *roles) claimed.insert(c);
      auto others = numeric_columns(table, claimed);
      if (!others.empty()) {
        std::string shown;
        for (std::size_t i = 0; i < others.size() && i < 5; ++i) shown += (i ? ", " : "") + others[i];
        warnings.push_back(fmt::format(
            "Read as one symbol, but {} other number column(s) were ignored ({}). If this is a price matrix, load it "
            "with layout='wide'.",
            others.size(), shown));
      }
    } else {
      layout = "wide";
    }
  }
  DataResult<Dataset> d;
  if (layout == "long") {
    d = long_frames(table, *roles, options);
  } else if (layout == "wide") {
    d = wide_frames(table, *roles, options);
  } else if (layout == "single") {
    auto f = frame_from(table, *roles, options.tz, options.date_order);
    if (!f) return std::unexpected(f.error());
    d = Dataset{};
    d->frames.emplace_back(options.symbol.value_or("ASSET"), std::move(*f));
  } else {
    return error::value(
        fmt::format("Unknown layout {}; use auto, single, long or wide", pyfmt::py_repr_str(options.layout)));
  }
  if (!d) return d;
  d->meta = Meta{std::move(source), layout, std::move(*roles), std::move(warnings), options.tz};
  return d;
}

DataResult<Dataset> load_file_table(const table::Table& table, std::string_view path, const LoadOptions& options) {
  auto copied = options;
  if (!copied.symbol) copied.symbol = stem(path);
  return load_table(table, copied, valid_utf8(path, false));
}

DataResult<TableLoad> load_table_bytes(std::string_view bytes, std::string_view path, const LoadOptions& options,
                                       std::uint64_t row_cap, std::size_t column_cap) {
  auto table = read_table_bytes(bytes, path, options.mapping, row_cap, column_cap);
  if (!table) return std::unexpected(table.error());
  auto dataset = load_file_table(*table, path, options);
  if (!dataset) return std::unexpected(dataset.error());
  return TableLoad{std::move(*table), std::move(*dataset)};
}

DataResult<Dataset> load_ohlcv_bytes(std::string_view bytes, std::string_view path, const LoadOptions& options,
                                     std::uint64_t row_cap, std::size_t column_cap) {
  auto loaded = load_table_bytes(bytes, path, options, row_cap, column_cap);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->dataset);
}

}  // namespace qv::loaders
