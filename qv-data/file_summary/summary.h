// The short summary of one price file that data.files shows: rows, time
// span, bar frequency, symbols and data-quality findings counted by code.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "qv-data/frame/frame.h"
#include "qv-json/value.h"

namespace qv::file_summary {

// The members "rows", "start", "end", "frequency", "symbols",
// "symbols_total" and "quality" of the file's bytes loaded under its path
// relative to the project, or the loader's error text.
std::expected<json::Object, std::string> summarize(std::string_view bytes, std::string_view rel);

// The same members for a dataset already loaded, with its findings.
struct CodeCount {
  std::string_view code;
  std::int64_t count = 0;
};
json::Object summary_of(const Dataset& dataset, std::span<const CodeCount> findings);

// Control, invisible and direction-changing characters become U+FFFD; a
// name longer than 32 characters keeps its first 31 and "…".
std::string display_symbol(std::string_view name);

// {"findings": [{"code", "count"}, ...] in bytewise code order, "rows_flagged": null};
// only codes of 1 to 40 characters from "a" to "z" and "_" are counted, and
// a sum stops at the largest signed 64-bit value.
json::Object tally(std::span<const CodeCount> findings);

inline constexpr std::size_t kShownSymbols = 64;

}  // namespace qv::file_summary
