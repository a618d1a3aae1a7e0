/*
 * Decides one kind for a column of CSV cells by trying kinds in a fixed order: integers, then
 * boolean words, then floats, and text when a present cell defeats all three. Cells are read in
 * place from the record views, so each attempt can walk the column again without copying. Large
 * tables are cut into row blocks that are typed separately and then joined. Blocks that come out
 * with different kinds send the column back through typing as a whole, so the split does not show
 * in the result.
 */
#include "qv-data/table/csv_typing.h"

#include <cmath>

#include "qv-data/table/cells.h"
#include "qv-data/table/parallel.h"

namespace qv::table {
namespace {

bool is_true_word(std::string_view s, bool any_case) {
  // Setting bit 0x20 folds an ASCII capital onto its small letter, so any mix such as "tRuE"
  // passes here, while the strict form below takes three spellings only.
  if (any_case) return s.size() == 4 && (s[0] | 0x20) == 't' && (s[1] | 0x20) == 'r' && (s[2] | 0x20) == 'u' &&
                       (s[3] | 0x20) == 'e';
  return s == "True" || s == "TRUE" || s == "true";
}

bool is_false_word(std::string_view s, bool any_case) {
  if (any_case) return s.size() == 5 && (s[0] | 0x20) == 'f' && (s[1] | 0x20) == 'a' && (s[2] | 0x20) == 'l' &&
                       (s[3] | 0x20) == 's' && (s[4] | 0x20) == 'e';
  return s == "False" || s == "FALSE" || s == "false";
}

// The cells of one column, read straight from the records.
class Cells {
 public:
  Cells(std::span<const RecordFields> records, std::size_t column)
      : records_(records), column_(column) {}
  std::size_t size() const { return records_.size(); }
  std::optional<std::string_view> operator[](std::size_t r) const {
    const auto& rec = records_[r];
    // Records may differ in length, so the bounds test must come before the field is read.
    if (column_ >= rec.size() || is_na_token(rec[column_])) return std::nullopt;
    return rec[column_];
  }

 private:
  std::span<const RecordFields> records_;
  std::size_t column_;
};

Column text_column(const Cells& cells) {
  Column::Text t;
  t.values.reserve(cells.size());
  for (std::size_t r = 0; r < cells.size(); ++r) t.values.push_back(cells[r]);
  return t;
}

}  // namespace

Column infer_text_column(std::span<const RecordFields> records, std::size_t column, bool tab,
                         bool is_symbol) {
  const Cells cells(records, column);
  const std::size_t n = cells.size();
  if (is_symbol) return text_column(cells);
  const double nan = std::nan("");
  // One pass tests the integer rule and notes missing cells; it stops at the
  // first present cell that is no integer, which is then known to be present.
  bool any_present = false, any_missing = false, all_int = true;
  std::vector<std::int64_t> ints;
  // After a full pass ints holds one entry per row, with 0 as filler under missing cells, so
  // ints[r] stays in step with cells[r].
  ints.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    auto c = cells[r];
    if (!c) {
      any_missing = true;
      ints.push_back(0);
      continue;
    }
    any_present = true;
    auto v = parse_int_cell(*c);
    if (!v) {
      all_int = false;
      break;
    }
    ints.push_back(*v);
  }
  // Zero records end here too and give an empty float column.
  if (!any_present) return Column::Float{std::vector<double>(n, nan)};
  if (all_int && !any_missing) return Column::Int{std::move(ints)};
  // Integers with gaps become floats straight from the parsed values in tab mode. In comma mode
  // they fall through, fail the boolean test and have their text parsed again as floats.
  if (all_int && tab) {
    Column::Float f;
    f.values.reserve(n);
    for (std::size_t r = 0; r < n; ++r) f.values.push_back(cells[r] ? static_cast<double>(ints[r]) : nan);
    return f;
  }
  ints = {};

  bool bools = true;
  // A missing cell does not rule out booleans, and an all-missing column has already returned, so
  // success means at least one real boolean word.
  for (std::size_t r = 0; r < n && bools; ++r) {
    auto c = cells[r];
    bools = !c || is_true_word(*c, tab) || is_false_word(*c, tab);
  }
  if (bools) {
    Column::Bool b;
    b.values.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      auto c = cells[r];
      // 2 marks a missing cell. Ignoring case is enough here, since each present cell has already
      // passed as a true or a false word.
      b.values.push_back(!c ? 2 : is_true_word(*c, true) ? 1 : 0);
    }
    return b;
  }

  Column::Float f;
  f.values.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    auto c = cells[r];
    if (!c) {
      f.values.push_back(nan);
      continue;
    }
    // Plain decimals first; a plus-signed one is read digit by digit in comma mode.
    auto plain = (*c)[0] != '+' ? plain_decimal(*c) : std::nullopt;
    double v = plain ? *plain : parse_num_with(*c, !tab);
    // One unparseable cell turns the whole column into text, and the floats gathered so far are
    // dropped.
    if (std::isnan(v)) return text_column(cells);
    f.values.push_back(v);
  }
  return f;
}

std::optional<Column> join_blocks(std::span<Column> blocks) {
  if (blocks.empty()) return Column{};
  for (const auto& b : blocks)
    if (b.data().index() != blocks[0].data().index()) return std::nullopt;
  // The first block becomes the column, grown once to the full size.
  Column whole = std::move(blocks[0]);
  std::visit(
      [&](auto& dst) {
        using K = std::decay_t<decltype(dst)>;
        std::size_t rows = dst.values.size(), bytes = 0;
        // Text needs room for its bytes as well as its rows.
        if constexpr (std::is_same_v<K, Column::Text>) bytes = dst.values.byte_size();
        for (const auto& b : blocks.subspan(1)) {
          rows += b.size();
          if constexpr (std::is_same_v<K, Column::Text>) bytes += std::get<K>(b.data()).values.byte_size();
        }
        if constexpr (std::is_same_v<K, Column::Text>) {
          dst.values.reserve(rows, bytes);
        } else {
          dst.values.reserve(rows);
        }
        for (auto& b : blocks.subspan(1)) {
          auto& src = std::get<K>(b.data()).values;
          if constexpr (std::is_same_v<K, Column::Text>) {
            dst.values.append(src);
          } else {
            dst.values.insert(dst.values.end(), src.begin(), src.end());
          }
          src = {};  // each block's memory goes as soon as it is copied
        }
      },
      whole.data());
  return whole;
}

std::vector<Column> type_columns(std::span<const RecordFields> data,
                                 const std::vector<std::string>& names, bool tab,
                                 const std::optional<std::string>& symbol) {
  const std::size_t width = names.size();
  auto is_symbol = [&](std::size_t j) { return symbol && *symbol == names[j]; };
  constexpr std::size_t kBlockRows = 1 << 16;
  const std::size_t workers = data.size() * width >= kBlockRows ? sys::parallel_workers() : 1;
  // Each block gets at least kBlockRows rows: 200,000 rows with 8 workers make 200,000 / 65,536 =
  // 3 blocks, of 66,667, 66,667 and 66,666 rows.
  const std::size_t blocks = std::max<std::size_t>(1, std::min(workers, data.size() / kBlockRows));
  std::vector<Column> columns(width);
  if (blocks == 1) {
    sys::parallel_for(width, workers, [&](std::size_t j) { columns[j] = infer_text_column(data, j, tab, is_symbol(j)); });
    return columns;
  }
  const std::size_t per_block = (data.size() + blocks - 1) / blocks;
  std::vector<Column> parts(width * blocks);
  sys::parallel_for(width * blocks, workers, [&](std::size_t t) {
    // The blocks of one column lie next to each other in parts: with 3 blocks, task 7 is column 2,
    // block 1. The join below takes its span by the same layout.
    std::size_t j = t / blocks, b = t % blocks;
    std::size_t begin = std::min(data.size(), b * per_block), end = std::min(data.size(), begin + per_block);
    parts[t] = infer_text_column(data.subspan(begin, end - begin), j, tab, is_symbol(j));
  });
  sys::parallel_for(width, workers, [&](std::size_t j) {
    auto joined = join_blocks(std::span(parts).subspan(j * blocks, blocks));
    // Disagreement is ordinary: integers in one block and decimals in another need the whole
    // column typed again.
    columns[j] = joined ? std::move(*joined) : infer_text_column(data, j, tab, is_symbol(j));
  });
  return columns;
}


}  // namespace qv::table
