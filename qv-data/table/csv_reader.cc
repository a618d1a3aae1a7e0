#include "qv-data/table/csv_reader.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "qv-data/table/cells.h"
#include "qv-data/table/csv_records.h"
#include "qv-data/table/csv_typing.h"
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

bool is_blank_record(RecordFields rec, bool quoted, bool tab) {
  if (rec.size() > 1) return false;
  std::string_view only = rec.empty() ? std::string_view{} : rec[0];
  return tab ? (!quoted && all_spaces(only)) : is_python_blank(only);
}

DataError too_many_fields(std::size_t width, std::size_t line, std::size_t fields) {
  return DataError::parse(fmt::format("Error tokenizing data. Expected {} fields in line {}, saw {}", width, line, fields));
}

// How the decoded text is cut into record chunks: in comma mode the header
// line and the rest, each with its own switches; in tab mode one chunk.
struct Chunks {
  char delim;
  std::string_view head, rest;
  RecordSwitches head_switches, rest_switches;
};

DataResult<Chunks> plan_chunks(std::string_view text, bool tab, std::string_view path) {
  if (tab) return Chunks{'\t', text, {}, {.strict_quotes = false, .open_quote_check = true, .keep_bom = false}, {}};
  std::size_t first_end = 0;
  while (first_end < text.size() && !line_break(text[first_end])) ++first_end;
  std::string_view first_line = text.substr(0, first_end);
  if (!text.empty() && is_python_blank(first_line)) return std::unexpected(blank_first_line(path));
  std::size_t header_end = first_end;
  if (header_end < text.size())
    header_end += (text[header_end] == '\r' && header_end + 1 < text.size() && text[header_end + 1] == '\n') ? 2 : 1;
  return Chunks{guess_delimiter(first_line), text.substr(0, header_end), text.substr(header_end),
                {.strict_quotes = false, .open_quote_check = false, .keep_bom = true},
                {.strict_quotes = true, .open_quote_check = true, .keep_bom = true}};
}

// The whole text as records, then blank records, the header, the field
// counts, the symbol column and the typing, each over all records at once.
DataResult<Table> read_whole(const Chunks& chunks, bool tab, std::string_view path, const SymbolColumnFn& symbol_column,
                             std::size_t column_cap) {
  auto records = read_records(chunks.head, chunks.delim, chunks.head_switches, path);
  if (!records) return std::unexpected(records.error());
  if (!tab) {
    auto rest = read_records(chunks.rest, chunks.delim, chunks.rest_switches, path);
    if (!rest) return std::unexpected(rest.error());
    records->append(std::move(*rest));
  }

  // Blank records are dropped; in comma mode one before the header is refused.
  std::vector<RecordFields> kept;
  kept.reserve(records->size());
  for (std::size_t i = 0; i < records->size(); ++i) {
    auto rec = records->record(i);
    if (is_blank_record(rec, records->quoted(i), tab)) {
      if (!tab && kept.empty()) return std::unexpected(blank_first_line(path));
      continue;
    }
    kept.push_back(rec);
  }
  if (kept.empty()) return error::value("No columns to parse from file");

  if (kept[0].size() > column_cap) return error::too_many_columns(kept[0].size(), column_cap);
  Table table;
  table.names = unique_names(kept[0]);
  const std::size_t width = table.names.size();
  for (std::size_t k = 1; k < kept.size(); ++k)
    if (kept[k].size() > width) return std::unexpected(too_many_fields(width, k + 1, kept[k].size()));
  auto symbol = symbol_column(table.names);
  if (!symbol) return std::unexpected(symbol.error());
  table.columns = type_columns(std::span(kept).subspan(1), table.names, tab, *symbol);
  return table;
}

constexpr std::size_t kBlockBytes = 1 << 20;

// Large quote-free text: every line break ends a record, so the data after
// the header is cut into blocks of lines that are tokenized and typed side
// by side, each block's records dropped as soon as it is typed. Gives the
// same table as read_whole, or none when the blocks of a column disagree on
// its kind and the column must be typed as a whole.
std::optional<DataResult<Table>> read_in_blocks(const Chunks& chunks, bool tab, std::string_view path,
                                                const SymbolColumnFn& symbol_column, std::size_t column_cap) {
  std::string_view text = tab ? chunks.head : chunks.rest;
  if (text.size() < 2 * kBlockBytes || text.starts_with("\xEF\xBB\xBF") || contains_byte(text, '"'))
    return std::nullopt;
  // The header: in comma mode the first line; in tab mode the first line that
  // is not blank, with the blank lines before it.
  std::size_t data_start = 0;
  std::string_view header_text = chunks.head;
  if (tab) {
    std::size_t line = 0;
    for (;;) {
      std::size_t end = line;
      while (end < text.size() && !line_break(text[end])) ++end;
      if (end >= text.size()) return std::nullopt;
      if (!all_spaces(text.substr(line, end - line))) {
        data_start = end + 1;
        break;
      }
      line = end + 1;
    }
    header_text = text.substr(0, data_start);
  }
  auto header = read_records(header_text, chunks.delim, chunks.head_switches, path);
  if (!header) return std::nullopt;
  std::vector<RecordFields> header_kept;
  for (std::size_t i = 0; i < header->size(); ++i)
    if (!is_blank_record(header->record(i), header->quoted(i), tab)) header_kept.push_back(header->record(i));
  if (header_kept.size() != 1) return std::nullopt;
  if (header_kept[0].size() > column_cap)
    return DataResult<Table>(error::too_many_columns(header_kept[0].size(), column_cap));

  Table table;
  table.names = unique_names(header_kept[0]);
  const std::size_t width = table.names.size();
  // The field counts are checked before the callback is asked, so a failing
  // callback still lets a record with too many fields be reported first.
  auto symbol = symbol_column(table.names);
  auto is_symbol = [&](std::size_t j) { return symbol && *symbol && **symbol == table.names[j]; };

  auto cuts = line_cuts(text.substr(data_start), kBlockBytes);
  const std::size_t blocks = cuts.size() - 1;
  struct Block {
    std::size_t kept = 0;
    std::optional<std::pair<std::size_t, std::size_t>> too_wide;  // kept index and field count
  };
  std::vector<Block> info(blocks);
  // Blocks are typed side by side, each block's records dropped as soon as
  // it is typed; the typed blocks of each column are then joined. Once a
  // block holds a record with too many fields, later blocks need no work;
  // earlier ones still run, as one of them may hold the first such record.
  std::atomic<std::size_t> first_refused{SIZE_MAX};
  auto refuse = [&](std::size_t b) {
    for (std::size_t seen = first_refused; b < seen && !first_refused.compare_exchange_weak(seen, b);) {
    }
  };
  std::vector<Column> typed(width * blocks);  // column j, block b at j * blocks + b
  // Each worker keeps its records buffers from one block to the next.
  const std::size_t workers = sys::parallel_workers();
  std::vector<Records> worker_records(workers);
  std::vector<std::vector<RecordFields>> worker_kept(workers);
  sys::parallel_for_workers(blocks, workers, [&](std::size_t b, std::size_t w) {
    if (b > first_refused) return;
    Records& records = worker_records[w];
    read_plain_stretch_into(records, text.substr(0, data_start + cuts[b + 1]), data_start + cuts[b], chunks.delim);
    std::vector<RecordFields>& kept = worker_kept[w];
    kept.clear();
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto rec = records.record(i);
      if (is_blank_record(rec, records.quoted(i), tab)) continue;
      if (rec.size() > width && !info[b].too_wide) info[b].too_wide = {kept.size(), rec.size()};
      kept.push_back(rec);
    }
    info[b].kept = kept.size();
    if (info[b].too_wide) refuse(b);
    if (symbol && first_refused == SIZE_MAX)
      for (std::size_t j = 0; j < width; ++j) typed[j * blocks + b] = infer_text_column(kept, j, tab, is_symbol(j));
  });

  std::size_t before = 0;
  for (const auto& block : info) {
    if (block.too_wide)
      return DataResult<Table>(
          std::unexpected(too_many_fields(width, 2 + before + block.too_wide->first, block.too_wide->second)));
    before += block.kept;
  }
  if (!symbol) return DataResult<Table>(std::unexpected(symbol.error()));
  std::vector<std::uint8_t> agree(width, 1);
  table.columns.resize(width);
  sys::parallel_for(width, workers, [&](std::size_t j) {
    auto joined = join_blocks(std::span(typed).subspan(j * blocks, blocks));
    if (joined) {
      table.columns[j] = std::move(*joined);
    } else {
      agree[j] = 0;
    }
  });
  for (auto ok : agree)
    if (!ok) return std::nullopt;
  return DataResult<Table>(std::move(table));
}

}  // namespace

DataResult<Table> read_csv_bytes(std::string_view bytes, std::string_view path, bool tab,
                                 const SymbolColumnFn& symbol_column, std::size_t column_cap) {
  std::string decoded_storage, tab_storage;
  auto decoded = decode_csv_bytes(bytes, path, decoded_storage);
  if (!decoded) return std::unexpected(decoded.error());
  std::string_view text = *decoded;
  if (tab) text = drop_blank_line_tabs(text, tab_storage);
  auto chunks = plan_chunks(text, tab, path);
  if (!chunks) return std::unexpected(chunks.error());
  if (auto in_blocks = read_in_blocks(*chunks, tab, path, symbol_column, column_cap)) return std::move(*in_blocks);
  return read_whole(*chunks, tab, path, symbol_column, column_cap);
}

}  // namespace qv::table
