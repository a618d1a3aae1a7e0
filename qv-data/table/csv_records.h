// Cuts one chunk of decoded CSV text into records, with the quoting checks
// and byte-order-mark rules through which the CSV reader matches pandas.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-data/table/data_error.h"

namespace qv::table {

// Records in text order. Fields are views into the chunk, or into `owned`
// for fields whose text had to be rebuilt (doubled quotes, text after a
// closing quote, a byte-order mark put back); the chunk must outlive them.
class Records {
 public:
  std::size_t size() const { return total_; }
  std::span<const std::string_view> record(std::size_t i) const {
    auto [p, k] = locate(i);
    return {p->fields.data() + p->starts[k], p->starts[k + 1] - p->starts[k]};
  }
  // Whether the record's text held a double quote anywhere.
  bool quoted(std::size_t i) const {
    auto [p, k] = locate(i);
    return p->quoted[k] != 0;
  }

  void reserve(std::size_t fields, std::size_t records);
  // Empties the records, keeping their memory for the next stretch.
  void clear();
  void add_field(std::string_view f) { parts_.back().fields.push_back(f); }
  std::string_view own(std::string text) { return owned_.emplace_back(std::move(text)); }
  void end_record(bool quoted);
  void replace_first_field(std::size_t record, std::string_view f);
  // Appends another chunk's records after these, without copying them.
  void append(Records&& other);

 private:
  // Records of one tokenized stretch of text.
  struct Part {
    std::size_t first = 0;  // the number of records before this part
    std::vector<std::string_view> fields;
    std::vector<std::size_t> starts{0};
    std::vector<std::uint8_t> quoted;
  };
  // The part that holds record i, and the record's position within it.
  std::pair<const Part*, std::size_t> locate(std::size_t i) const {
    if (parts_.size() == 1) return {&parts_[0], i};
    return locate_slow(i);
  }
  std::pair<const Part*, std::size_t> locate_slow(std::size_t i) const;

  std::vector<Part> parts_{1};
  std::size_t total_ = 0;
  std::list<std::string> owned_;  // nodes never move, so views stay valid
};

struct RecordSwitches {
  bool strict_quotes = false;     // refuse text after a closing quote
  bool open_quote_check = false;  // refuse a quote still open at the end
  bool keep_bom = false;          // keep a leading byte-order mark as text
};

DataResult<Records> read_records(std::string_view chunk, char delimiter, RecordSwitches switches,
                                 std::string_view path);

// The records of chunk[begin, end of chunk), where `begin` is a record
// boundary; the byte-order-mark rules apply only when it is 0.
DataResult<Records> read_record_stretch(std::string_view chunk, std::size_t begin, char delimiter,
                                        RecordSwitches switches, std::string_view path);
// The same into `out`, whose memory is reused.
std::optional<DataError> read_record_stretch_into(Records& out, std::string_view chunk, std::size_t begin,
                                                  char delimiter, RecordSwitches switches, std::string_view path);

// The same for text without any double quote, where every delimiter ends a
// field and every line break a record, and `begin` is not 0 or the text has
// no byte-order mark: the records read_record_stretch_into gives, faster.
void read_plain_stretch_into(Records& out, std::string_view chunk, std::size_t begin, char delimiter);

// Cut points of quote-free text into stretches of about `piece` bytes, each
// ending just after a line break: 0, ..., text.size().
std::vector<std::size_t> line_cuts(std::string_view text, std::size_t piece);

}  // namespace qv::table
