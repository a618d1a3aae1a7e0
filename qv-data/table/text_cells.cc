/*
 * Builds, joins, exports and compares text columns held as one byte buffer and a list of cell ends
 * whose top bit marks a missing cell. Both constructors go through push_back, so their ends rise
 * from the start, while from_parts takes finished buffers as they are. The comparisons look at
 * cells, not at the buffers behind them.
 */
#include "qv-data/table/text_cells.h"

#include <algorithm>

namespace qv::table {

TextCells::TextCells(std::initializer_list<value_type> cells) {
  ends_.reserve(cells.size());
  for (const auto& c : cells) push_back(c);
}

TextCells::TextCells(const std::vector<std::optional<std::string>>& cells) {
  ends_.reserve(cells.size());
  for (const auto& c : cells) push_back(c ? value_type{*c} : value_type{});
}

void TextCells::append(const TextCells& other) {
  if (empty()) {
    *this = other;
    return;
  }
  // The shift changes only the low bits, so missing marks survive: after 2 bytes, an end of 3
  // becomes 5 with its mark unchanged.
  const std::uint64_t shift = bytes_.size();
  bytes_.append(other.bytes_);
  ends_.reserve(ends_.size() + other.ends_.size());
  for (auto e : other.ends_) ends_.push_back(e + shift);
}

TextCells TextCells::from_parts(std::string bytes, std::vector<std::uint64_t> ends) {
  TextCells out;
  out.bytes_ = std::move(bytes);
  out.ends_ = std::move(ends);
  return out;
}

std::vector<std::optional<std::string>> TextCells::to_strings() const {
  std::vector<std::optional<std::string>> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i)
    out.push_back(missing(i) ? std::nullopt : std::optional<std::string>(text(i)));
  return out;
}

bool operator==(const TextCells& a, const TextCells& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool operator==(const TextCells& a, const std::vector<std::optional<std::string>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.missing(i) != !b[i].has_value()) return false;
    if (b[i] && a.text(i) != *b[i]) return false;
  }
  return true;
}

}  // namespace qv::table
