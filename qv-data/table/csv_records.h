// Cuts one chunk of decoded CSV text into records, with the quoting checks
// and byte-order-mark rules through which the CSV reader matches pandas.
#pragma once

#include <cstdint>
#include <list>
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
  std::size_t size() const { return quoted_.size(); }
  std::span<const std::string_view> record(std::size_t i) const {
    return {fields_.data() + starts_[i], starts_[i + 1] - starts_[i]};
  }
  // Whether the record's text held a double quote anywhere.
  bool quoted(std::size_t i) const { return quoted_[i] != 0; }

  void add_field(std::string_view f) { fields_.push_back(f); }
  std::string_view own(std::string text) { return owned_.emplace_back(std::move(text)); }
  void end_record(bool quoted) {
    quoted_.push_back(quoted);
    starts_.push_back(fields_.size());
  }
  void replace_field(std::size_t record, std::size_t field, std::string_view f) {
    fields_[starts_[record] + field] = f;
  }
  // Appends another chunk's records after these.
  void append(Records&& other);

 private:
  std::vector<std::string_view> fields_;
  std::vector<std::size_t> starts_{0};
  std::vector<std::uint8_t> quoted_;
  std::list<std::string> owned_;  // nodes never move, so views stay valid
};

struct RecordSwitches {
  bool strict_quotes = false;     // refuse text after a closing quote
  bool open_quote_check = false;  // refuse a quote still open at the end
  bool keep_bom = false;          // keep a leading byte-order mark as text
};

DataResult<Records> read_records(std::string_view chunk, char delimiter, RecordSwitches switches,
                                 std::string_view path);

}  // namespace qv::table
