// SymbolRefs: sampled bar times and, per symbol, the changes of its
// cumulative reference log return between sampled times, stored as a
// slice's refs.bin. It lets later code recognise the same data without
// keeping the data itself, and stays near 2^20 values whatever the data's size.
//
// refs.bin, little-endian without padding: "QNREFS" 00 01, u64 n, n i64
// times, u64 m, then per symbol u64 start, u64 count and count f32 values.
// Blocks follow the dataset's symbol order; no symbol is named.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/ledger/reference_series.h"

namespace qv::vault {

inline constexpr std::uint64_t kMaxRefValues = 1'048'576;

struct SymbolRef {
  std::uint64_t start = 0;  // index in the sampled times of the first value
  std::vector<float> values;

  bool operator==(const SymbolRef&) const = default;
};

// One symbol's frame: its bar times and its float columns. The reference
// series is picked among the columns as long as the bars.
struct SymbolFrame {
  std::span<const std::int64_t> bar_times;
  std::vector<data_identity::Column> columns;
};

struct SymbolRefs {
  std::vector<std::int64_t> times;
  std::vector<SymbolRef> refs;

  std::string encode() const;
  // The refs that refs.bin bytes hold; none unless the bytes are exactly one
  // encoding whose every block lies within its times.
  static std::optional<SymbolRefs> decode(std::string_view bytes);
};

// The sampling step for n times and so many symbols: 1 up to two times,
// else the smallest step from ceil(n*symbols / 2^20) on that keeps every
// symbol's values within the bound, at most n - 1.
std::uint64_t sample_step(std::uint64_t n, std::uint64_t symbols);

// Times 0, i, 2i, ... of the ascending times, and always the last one.
std::vector<std::int64_t> sample_times(std::span<const std::int64_t> times, std::uint64_t symbols);

// One symbol's block over the sampled times: NaN at its first sampled time,
// then the change since the previous sampled time of the cumulative log
// return of its reference series (non-finite returns add nothing; without a
// reference series every change is 0).
SymbolRef symbol_ref(std::span<const std::int64_t> sampled, const SymbolFrame& frame);

// The refs of a dataset given its sorted, de-duplicated bar times and its
// symbols' frames in order; none when there are no times or no symbols.
std::optional<SymbolRefs> symbol_refs_of(std::span<const std::int64_t> times, std::span<const SymbolFrame> frames);

}  // namespace qv::vault
