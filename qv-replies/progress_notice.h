// The engine's progress notices ("$/progress"), one record for both sides:
// the engine writes a notice's params with `to_json` and the tool server reads
// them with `from_json`, so that a member renamed on one side is renamed on
// both. The request's id travels beside the record (the engine names any JSON
// id; the tool server reads its own whole-number ids).
//
// Reading: the message is the member's text, else empty, and the fraction any
// JSON number, else none, as the tool server has always read them from the
// engine and the desktop app. The typed members are read strictly: `done` and
// `total` come together as counts, and `reply_by_unix_s`, when present, is a
// count; anything else makes the notice unreadable (an error), never a
// notice without them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"

namespace qv::replies {

inline constexpr std::string_view kProgressMethod = "$/progress";
inline constexpr std::string_view kReplyByUnixS = "reply_by_unix_s";

// How far a request that counts its work has come: `done` of `total` units
// (parameter sets of a grid, runs of a check).
struct ProgressCount {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct ProgressNotice {
  std::string message;
  std::optional<double> fraction;
  std::optional<ProgressCount> count = std::nullopt;
  // The confirmation's deadline: the start of the minute (Unix seconds) by
  // which the engine answers at the latest.
  std::optional<std::uint64_t> reply_by_unix_s = std::nullopt;

  // {"id","message","fraction"} then "done" and "total" with a count, then
  // the deadline; a fraction that is absent or not finite is written as null.
  json::Object to_json(json::Value id) const;
  static std::expected<ProgressNotice, std::string> from_json(const json::Value& params);
};

// The notice of a confirmation whose answer is due at `reply_ns` (Unix
// nanoseconds): the deadline text of the minute after the reply second,
// rounded up, and that minute as `reply_by_unix_s`.
ProgressNotice deadline_notice(std::uint64_t reply_ns);

// "confirm running, reply by HH:MM UTC at the latest" for the minute that
// holds `reply_by_unix_s`.
std::string deadline_text(std::uint64_t reply_by_unix_s);

}  // namespace qv::replies
