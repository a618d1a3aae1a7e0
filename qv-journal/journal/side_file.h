// Side records: the numbers a graded verdict line leaves out (its deflated
// Sharpe ratio and the luck record behind it), kept one line per verdict in
// a per-user side file and trusted only when tied to their verdict line by
// its hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv-json/pyjson.h"
#include "qv-json/value.h"

namespace qv {

// Why a verdict shows no side record; the order is the wire codes'.
enum class ExtraReason { Missing, NotRegular, TooBig, BadUtf8, BadLine, CheckFailed, NewerFormat };

// "missing", "not_regular", "too_big", "bad_utf8", "bad_line", "check_failed", "newer_format".
std::string_view extra_reason_name(ExtraReason reason);

namespace lab {

// The Sharpe ratio luck alone could reach at a trial count.
struct Luck {
  double ceiling = 0;
  std::uint64_t trials = 0;
  std::string variance_source;  // "measured" or "assumed_noise"
  friend bool operator==(const Luck&, const Luck&) = default;
};

// ceiling (null when not finite), trials, variance_source.
pyjson::PyJson luck_items(const Luck& luck);
json::Value to_json(const Luck& luck);

}  // namespace lab

namespace extra {

inline constexpr std::size_t kSideFileCap = 4194304;
inline constexpr std::size_t kMaxSideLines = 20000;

// One side record as read: dsr and luck as they stand in the line.
struct Raw {
  std::string run_id;
  pyjson::PyJson dsr;
  pyjson::PyJson luck;
  std::uint64_t fmt = 1;
  std::uint64_t seq = 0;
};

// A line the reader keeps: its line hash and its record.
struct Keyed {
  std::string line_hash;
  Raw raw;
};

enum class LineFault {
  Bad,               // not a record of a known form
  NewerWithoutHash,  // a newer format that names no verdict line
};

// One side line (already trimmed) read into its record.
std::expected<Keyed, LineFault> parse(std::string_view line);

struct SideFile {
  std::unordered_map<std::string, Raw> by_hash;
  std::unordered_map<std::string, std::vector<std::string>> by_run;
  std::optional<ExtraReason> reason;  // the file could not be used at all
  bool bad_line = false;
  bool newer_format = false;
};

// A side file's bytes read into its records; unusable bytes give a reason.
SideFile read_text(std::string_view bytes);

// The side state of a verdict: its numbers, or why there are none.
struct Side {
  std::optional<double> dsr;
  std::optional<lab::Luck> luck;
  std::optional<ExtraReason> reason;
  friend bool operator==(const Side&, const Side&) = default;
};

// The luck of a record: an object or a three-element array of ceiling,
// trials and variance source, each of its kind.
std::optional<lab::Luck> read_luck(const pyjson::PyJson& luck);

// Whether the record's dsr agrees with the verdict's failed checks.
bool check(double dsr, const lab::Luck& luck, const std::vector<std::string>& failed);

// The side line for a verdict line, with its line end.
std::string side_line(const std::string& run_id, std::uint64_t seq, const std::string& line_hash,
                      std::optional<double> dsr, const std::optional<lab::Luck>& luck);

}  // namespace extra
}  // namespace qv
