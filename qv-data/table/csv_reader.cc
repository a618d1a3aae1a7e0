#include "qv-data/table/csv_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "qv-data/table/cells.h"
#include "qv-data/table/csv_records.h"
#include "qv-data/table/parallel.h"
#include "qv-data/table/text_decoding.h"

namespace qv::table {
namespace {

bool line_break(char c) { return c == '\n' || c == '\r'; }

DataError blank_first_line(std::string_view path) {
  return DataError::parse(fmt::format("Could not determine delimiter: the first line of {} is blank", path));
}

// A carriage return on a line of nothing but spaces, followed by a tab, loses
// the tab, as pandas' C tokenizer skips it. Quoted text is passed over.
std::string_view drop_blank_line_tabs(std::string_view text, std::string& storage) {
  std::string out;
  bool changed = false, in_quotes = false, blank = true, field_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          if (changed) out += "\"\"";
          ++i;
          continue;
        }
        in_quotes = false;
      }
      if (changed) out += c;
      continue;
    }
    if (c == '\r' && blank && i + 1 < text.size() && text[i + 1] == '\t') {
      if (!changed) {
        out.assign(text.substr(0, i));
        changed = true;
      }
      out += c;
      ++i;  // the tab is dropped; the next line starts after it
      blank = true;
      field_start = true;
      continue;
    }
    if (changed) out += c;
    if (line_break(c)) {
      blank = true;
      field_start = true;
      continue;
    }
    if (c == '"' && field_start) in_quotes = true;
    if (c != ' ') blank = false;
    field_start = c == '\t';
  }
  if (!changed) return text;
  storage = std::move(out);
  return storage;
}

char guess_delimiter(std::string_view first_line) {
  std::size_t commas = 0, tabs = 0, semis = 0, pipes = 0;
  for (char c : first_line) {
    commas += c == ',';
    tabs += c == '\t';
    semis += c == ';';
    pipes += c == '|';
  }
  char best = ',';
  std::size_t best_count = commas;
  for (auto [d, count] : {std::pair{'\t', tabs}, std::pair{';', semis}, std::pair{'|', pipes}}) {
    if (count > best_count) {
      best = d;
      best_count = count;
    }
  }
  return best;
}

bool all_spaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// "a", "a", "a" give "a", "a.1", "a.2"; "a", "a", "a.1" give "a", "a.1", "a.1.1".
std::vector<std::string> unique_names(std::span<const std::string_view> header) {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> counts;
  for (auto raw : header) {
    while (!raw.empty() && raw.front() == '\r') raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string candidate(raw);
    for (auto it = counts.find(candidate); it != counts.end(); it = counts.find(candidate)) {
      std::size_t c = it->second;
      it->second = c + 1;
      candidate = fmt::format("{}.{}", candidate, c);
    }
    counts.emplace(candidate, 1);
    names.push_back(std::move(candidate));
  }
  return names;
}

bool is_true_word(std::string_view s, bool any_case) {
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
  Cells(std::span<const std::span<const std::string_view>> records, std::size_t column)
      : records_(records), column_(column) {}
  std::size_t size() const { return records_.size(); }
  std::optional<std::string_view> operator[](std::size_t r) const {
    const auto& rec = records_[r];
    if (column_ >= rec.size() || is_na_token(rec[column_])) return std::nullopt;
    return rec[column_];
  }

 private:
  std::span<const std::span<const std::string_view>> records_;
  std::size_t column_;
};

Column text_column(const Cells& cells) {
  Column::Text t;
  t.values.reserve(cells.size());
  for (std::size_t r = 0; r < cells.size(); ++r) {
    auto c = cells[r];
    t.values.push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
  }
  return t;
}

}  // namespace

Column infer_text_column(std::span<const std::span<const std::string_view>> records, std::size_t column, bool tab,
                         bool is_symbol) {
  const Cells cells(records, column);
  const std::size_t n = cells.size();
  if (is_symbol) return text_column(cells);
  const double nan = std::nan("");
  bool any_present = false, any_missing = false;
  for (std::size_t r = 0; r < n; ++r) (cells[r] ? any_present : any_missing) = true;
  if (!any_present) return Column::Float{std::vector<double>(n, nan)};

  if (!any_missing || tab) {
    std::vector<std::int64_t> ints;
    ints.reserve(n);
    bool ok = true;
    for (std::size_t r = 0; r < n && ok; ++r) {
      auto c = cells[r];
      auto v = c ? parse_int_cell(*c) : std::optional<std::int64_t>(0);
      ok = v.has_value();
      if (ok) ints.push_back(*v);
    }
    if (ok && !any_missing) return Column::Int{std::move(ints)};
    if (ok) {
      Column::Float f;
      f.values.reserve(n);
      for (std::size_t r = 0; r < n; ++r) f.values.push_back(cells[r] ? static_cast<double>(ints[r]) : nan);
      return f;
    }
  }

  bool bools = true;
  for (std::size_t r = 0; r < n && bools; ++r) {
    auto c = cells[r];
    bools = !c || is_true_word(*c, tab) || is_false_word(*c, tab);
  }
  if (bools) {
    Column::Bool b;
    b.values.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      auto c = cells[r];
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
    double v = parse_num_with(*c, !tab);
    if (std::isnan(v)) return text_column(cells);
    f.values.push_back(v);
  }
  return f;
}

namespace {

template <class K>
void append_values(Column& whole, Column&& part) {
  auto& dst = std::get<K>(whole.data()).values;
  auto& src = std::get<K>(part.data()).values;
  dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
}

// Types every column. A large table is cut into blocks of rows typed side by
// side; when the blocks of a column agree on a kind, the rules give the whole
// column that kind too, and their values are joined. Blocks that disagree
// send the column through the rules again as a whole.
std::vector<Column> type_columns(std::span<const std::span<const std::string_view>> data,
                                 const std::vector<std::string>& names, bool tab,
                                 const std::optional<std::string>& symbol) {
  const std::size_t width = names.size();
  auto is_symbol = [&](std::size_t j) { return symbol && *symbol == names[j]; };
  constexpr std::size_t kBlockRows = 1 << 16;
  const std::size_t workers = data.size() * width >= kBlockRows ? read_workers() : 1;
  const std::size_t blocks = std::max<std::size_t>(1, std::min(workers, data.size() / kBlockRows));
  std::vector<Column> columns(width);
  if (blocks == 1) {
    parallel_for(width, workers, [&](std::size_t j) { columns[j] = infer_text_column(data, j, tab, is_symbol(j)); });
    return columns;
  }
  const std::size_t per_block = (data.size() + blocks - 1) / blocks;
  std::vector<Column> parts(width * blocks);
  parallel_for(width * blocks, workers, [&](std::size_t t) {
    std::size_t j = t / blocks, b = t % blocks;
    std::size_t begin = std::min(data.size(), b * per_block), end = std::min(data.size(), begin + per_block);
    parts[t] = infer_text_column(data.subspan(begin, end - begin), j, tab, is_symbol(j));
  });
  parallel_for(width, workers, [&](std::size_t j) {
    const std::size_t kind = parts[j * blocks].data().index();
    bool agree = true;
    for (std::size_t b = 1; b < blocks; ++b) agree &= parts[j * blocks + b].data().index() == kind;
    if (!agree) {
      columns[j] = infer_text_column(data, j, tab, is_symbol(j));
      return;
    }
    columns[j] = std::move(parts[j * blocks]);
    for (std::size_t b = 1; b < blocks; ++b) {
      Column part = std::move(parts[j * blocks + b]);
      std::visit([&](auto& k) { append_values<std::decay_t<decltype(k)>>(columns[j], std::move(part)); },
                 columns[j].data());
    }
  });
  return columns;
}

}  // namespace

DataResult<Table> read_csv_bytes(std::string_view bytes, std::string_view path, bool tab,
                                 const SymbolColumnFn& symbol_column) {
  std::string decoded_storage, tab_storage;
  auto decoded = decode_csv_bytes(bytes, path, decoded_storage);
  if (!decoded) return std::unexpected(decoded.error());
  std::string_view text = *decoded;

  DataResult<Records> records;
  if (tab) {
    text = drop_blank_line_tabs(text, tab_storage);
    records = read_records(text, '\t', {.strict_quotes = false, .open_quote_check = true, .keep_bom = false}, path);
  } else {
    std::size_t first_end = 0;
    while (first_end < text.size() && !line_break(text[first_end])) ++first_end;
    std::string_view first_line = text.substr(0, first_end);
    if (!text.empty() && is_python_blank(first_line)) return std::unexpected(blank_first_line(path));
    char delim = guess_delimiter(first_line);
    std::size_t header_end = first_end;
    if (header_end < text.size()) {
      header_end += (text[header_end] == '\r' && header_end + 1 < text.size() && text[header_end + 1] == '\n') ? 2 : 1;
    }
    records = read_records(text.substr(0, header_end), delim,
                           {.strict_quotes = false, .open_quote_check = false, .keep_bom = true}, path);
    if (records) {
      auto rest = read_records(text.substr(header_end), delim,
                               {.strict_quotes = true, .open_quote_check = true, .keep_bom = true}, path);
      if (!rest) return std::unexpected(rest.error());
      records->append(std::move(*rest));
    }
  }
  if (!records) return std::unexpected(records.error());

  // Blank records are dropped; in comma mode one before the header is refused.
  std::vector<std::span<const std::string_view>> kept;
  kept.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) {
    auto rec = records->record(i);
    if (rec.size() <= 1) {
      std::string_view only = rec.empty() ? std::string_view{} : rec[0];
      bool blank = tab ? (!records->quoted(i) && all_spaces(only)) : is_python_blank(only);
      if (blank) {
        if (!tab && kept.empty()) return std::unexpected(blank_first_line(path));
        continue;
      }
    }
    kept.push_back(rec);
  }
  if (kept.empty()) return error::value("No columns to parse from file");

  Table table;
  table.names = unique_names(kept[0]);
  const std::size_t width = table.names.size();
  for (std::size_t k = 1; k < kept.size(); ++k) {
    std::size_t fields = kept[k].size();
    if (fields > width)
      return std::unexpected(DataError::parse(
          fmt::format("Error tokenizing data. Expected {} fields in line {}, saw {}", width, k + 1, fields)));
  }
  auto symbol = symbol_column(table.names);
  if (!symbol) return std::unexpected(symbol.error());

  const auto data = std::span(kept).subspan(1);
  table.columns = type_columns(data, table.names, tab, *symbol);
  return table;
}

}  // namespace qv::table
