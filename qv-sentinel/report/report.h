// Sentinel's result for one strategy file, and why it may make none.
//
// report::analyze is the only entry: it takes the file's whole text and
// gives a Report (a syntax error or a skipped analysis comes back inside
// it) or a SentinelError (too large, too deeply nested, an internal fault,
// or a cancelled request). Pure computation: no files, clocks or network.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qv-sentinel/analyzer/finding.h"
#include "qv-sentinel/num.h"
#include "qv-sys/cancel.h"

namespace qv::report {

inline constexpr std::size_t kMaxBytes = 2097152;
inline constexpr std::size_t kMaxTokens = 500000;

enum class SkipReason { Recursion, Error };
std::string_view skip_text(SkipReason reason);

// The literal value of a tunable parameter.
struct ParamValue {
  std::variant<num::BigInt, double, std::string> v;
};

// Parameters by name in first-insertion order; a repeated name takes the
// later value in its first place.
class Params {
 public:
  void insert(std::string name, ParamValue value);
  const std::vector<std::pair<std::string, ParamValue>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, ParamValue>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct SentinelError {
  enum class Kind { TooDeep, TooLarge, Skipped, SyntaxError, IntegerTooLong, Internal, Cancelled };
  Kind kind;
  std::uint64_t depth = 0;   // TooDeep
  std::uint64_t bytes = 0;   // TooLarge
  std::uint64_t tokens = 0;  // TooLarge
  SkipReason reason = SkipReason::Error;  // Skipped
  std::string text;          // Internal

  static SentinelError too_deep(std::uint64_t depth) { return {Kind::TooDeep, depth, 0, 0, SkipReason::Error, {}}; }
  static SentinelError too_large(std::uint64_t bytes, std::uint64_t tokens) {
    return {Kind::TooLarge, 0, bytes, tokens, SkipReason::Error, {}};
  }
  static SentinelError internal(std::string text) { return {Kind::Internal, 0, 0, 0, SkipReason::Error, std::move(text)}; }
  static SentinelError cancelled() { return {Kind::Cancelled, 0, 0, 0, SkipReason::Error, {}}; }

  // The display text callers put into their refusals.
  std::string message() const;
};

// Where CPython would report the syntax error: its line, its column as
// SyntaxError.offset counts it (1-based, in characters) and its message.
struct SyntaxAt {
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  std::string message;
};

struct Report {
  std::vector<analyzer::Finding> findings;    // not silenced, every severity
  std::vector<analyzer::Finding> suppressed;  // silenced findings of severity "error"
  Params params;
  std::string structure_hash;                 // 64 hex digits, or empty
  bool syntax_error = false;
  std::optional<SyntaxAt> syntax_at;  // with syntax_error, when the parser placed it
  bool hash_unstable = false;
  std::optional<SkipReason> analysis_skipped;
};

// Blocks until the review is done; callable from any thread. A cancelled
// token stops the review at its next step.
std::expected<Report, SentinelError> analyze(std::string_view text);
std::expected<Report, SentinelError> analyze(std::string_view text, const sys::CancelToken& cancel);

}  // namespace qv::report
