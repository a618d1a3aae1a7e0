// Column tables: named columns of five kinds, one entry per row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qv-data/table/text_cells.h"
#include "qv-data/time/tz.h"

namespace qv::table {

class Column {
 public:
  // An integer column never has a missing entry.
  struct Int {
    std::vector<std::int64_t> values;
  };
  // NaN is missing.
  struct Float {
    std::vector<double> values;
  };
  // 0 false, 1 true, 2 missing.
  struct Bool {
    std::vector<std::uint8_t> values;
  };
  struct Text {
    TextCells values;
  };
  // Nanoseconds since 1970-01-01 00:00; UTC instants with a zone, wall-clock
  // times without one.
  // GCC 12 wrongly sees a move of another kind of column read this zone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  struct Time {
    std::vector<std::optional<std::int64_t>> values;
    std::optional<Tz> tz;
  };
#pragma GCC diagnostic pop
  using Data = std::variant<Int, Float, Bool, Text, Time>;

  Column() = default;
  template <class K>
  Column(K kind) : data_(std::move(kind)) {}

  const Data& data() const { return data_; }
  Data& data() { return data_; }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&data_);
  }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(data_);
  }
  std::size_t size() const;

  // Row i of the result is the entry at positions[i]; positions may repeat.
  Column take(std::span<const std::size_t> positions) const;
  std::vector<double> to_numeric() const;
  // Each row's key text; absent for a missing entry.
  std::vector<std::optional<std::string>> keys() const;

 private:
  Data data_;
};

struct Table {
  std::vector<std::string> names;
  std::vector<Column> columns;

  std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
  Table take(std::span<const std::size_t> positions) const;
};

}  // namespace qv::table
