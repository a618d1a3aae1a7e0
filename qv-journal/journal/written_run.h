// A chained run line read in the one form the journal writes it: compact,
// its members in the writer's order, ASCII texts without escapes, parameters
// of plain values. Such a line reads to the RunLine parse_line gives it,
// without building a JSON value first; every other line is parse_line's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qv-journal/journal/journal_line.h"

namespace qv::chain {

// Parameter and metric objects up to this size; larger ones go the general
// way, which merges repeated keys.
inline constexpr std::size_t kWrittenMembers = 32;

// The line's members as they stand in its bytes, which must outlive it. One
// is reused from line to line, so that its parameters take no allocation.
struct WrittenRun {
  std::string_view run_id, file, code_hash, structure_hash;
  double ts = 0, periods_per_year = 0;
  pyjson::Object params;
  std::optional<std::string_view> data_fingerprint;
  std::uint64_t n_obs = 0, seq = 0;
  std::array<std::pair<std::string_view, double>, kWrittenMembers> metrics;
  std::size_t metric_count = 0;
  std::optional<std::string_view> ret, by;
  std::optional<std::uint64_t> shown;
  std::string_view trial, prev;

  // The run as parse_line reads the same bytes, less the texts of its links
  // (prev and trial), which a scan compares as they stand here.
  RunLine run_line() const;
};

// Reads a line in the written form into run; false when it is in any other
// form (which says nothing about whether the line is valid), and run is then
// left in no particular state.
bool read_written_run(std::string_view bytes, WrittenRun& run);

}  // namespace qv::chain
