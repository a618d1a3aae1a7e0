// The text cells of one column in one buffer: cell i is the bytes after
// cell i-1's end up to its own end, or missing. One allocation per column
// rather than one per cell, so readers append cells as plain byte copies and
// Arrow string arrays convert as whole buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::table {

class TextCells {
 public:
  using value_type = std::optional<std::string_view>;

  class const_iterator {
   public:
    using value_type = TextCells::value_type;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;

    const_iterator() = default;
    const_iterator(const TextCells* cells, std::size_t i) : cells_(cells), i_(i) {}
    value_type operator*() const { return (*cells_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const TextCells* cells_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  TextCells() = default;
  TextCells(std::initializer_list<value_type> cells);
  TextCells(const std::vector<std::optional<std::string>>& cells);

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::size_t byte_size() const { return bytes_.size(); }
  bool missing(std::size_t i) const { return (ends_[i] & kMissing) != 0; }
  // The text of cell i, which is present.
  std::string_view text(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : end_of(i - 1);
    return std::string_view(bytes_.data() + begin, end_of(i) - begin);
  }
  value_type operator[](std::size_t i) const { return missing(i) ? value_type{} : value_type{text(i)}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void reserve(std::size_t cells, std::size_t bytes = 0) {
    ends_.reserve(cells);
    if (bytes) bytes_.reserve(bytes);
  }
  void push_back(std::string_view cell) {
    bytes_.append(cell);
    ends_.push_back(bytes_.size());
  }
  void push_missing() { ends_.push_back(bytes_.size() | kMissing); }
  void push_back(value_type cell) {
    if (cell) {
      push_back(*cell);
    } else {
      push_missing();
    }
  }
  // Cell `i` of `other` added at the end.
  void push_from(const TextCells& other, std::size_t i) {
    if (other.missing(i)) {
      push_missing();
    } else {
      push_back(other.text(i));
    }
  }
  // Every cell of `other` added at the end.
  void append(const TextCells& other);
  // Whole buffers at once: `ends` holds each cell's end in `bytes`, rising,
  // with the missing bit set for missing cells.
  static TextCells from_parts(std::string bytes, std::vector<std::uint64_t> ends);
  static constexpr std::uint64_t kMissing = std::uint64_t{1} << 63;

  std::vector<std::optional<std::string>> to_strings() const;

  friend bool operator==(const TextCells& a, const TextCells& b);
  friend bool operator==(const TextCells& a, const std::vector<std::optional<std::string>>& b);

 private:
  std::size_t end_of(std::size_t i) const { return static_cast<std::size_t>(ends_[i] & ~kMissing); }

  std::string bytes_;
  std::vector<std::uint64_t> ends_;
};

}  // namespace qv::table
