// The saved forms of the report library, byte for byte: failure reports,
// feedback flags, the daily counts file and the engine's last-panic file.
//
// Records hold only the system's own facts (fixed words, numbers, a day).
// Readers are strict: any broken rule makes a record "not valid".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv-json/value.h"
#include "qv-report/day.h"

namespace qv::report {

// Records larger than this are never parsed.
inline constexpr std::size_t kMaxRecordBytes = 2048;
// Saved records' `at` lies from 2020-01-01 to 2100-01-01 (UTC), inclusive.
inline constexpr std::int64_t kMinAt = 1577836800000;
inline constexpr std::int64_t kMaxAt = 4102444800000;

// The facts of one failure report; words are validated on reading.
struct Body {
  Day day;
  std::string source;
  std::optional<std::string> tool;
  std::optional<std::string> kind;
  std::optional<std::int64_t> code;
  std::optional<std::string> exit_class;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> reason;
  std::optional<std::string> process_type;
  std::optional<std::string> error_class;
  std::optional<std::string> panic_file;
  std::optional<std::uint32_t> panic_line;
  std::string sandbox;
  bool headless = false;
  std::string client;
  bool agent_called = false;
  std::optional<std::string> outcome;
  std::string repeat_24h;
  std::optional<std::string> session_calls;
  std::string uptime;
  bool operator==(const Body&) const = default;
};

struct PendingRecord {
  std::int64_t at = 0;
  Body report;

  std::string to_bytes() const;
  // None when not valid.
  static std::optional<PendingRecord> from_bytes(std::string_view bytes);
  PendingRecord with_agent_call(std::optional<std::string> outcome) const;
  bool operator==(const PendingRecord&) const = default;
};

// The facts of one feedback flag. `tool` none means the concern "general".
struct NoteWire {
  Day day;
  std::string source = "agent_feedback";
  std::optional<std::string> tool;
  std::string feedback;
  std::optional<std::string> market;
  std::optional<std::string> impact;
  std::string sandbox;
  bool headless = false;
  std::string client;
  std::string repeat_24h;
  std::string uptime;
  bool operator==(const NoteWire&) const = default;
};

struct PendingNote {
  std::int64_t at = 0;
  NoteWire note;

  std::string to_bytes() const;
  static std::optional<PendingNote> from_bytes(std::string_view bytes);
  bool operator==(const PendingNote&) const = default;
};

// The daily counts file: one day and a count per key.
struct Counts {
  std::optional<Day> day;
  std::map<std::string, std::uint64_t> n;

  std::string to_bytes() const;
  static std::optional<Counts> from_bytes(std::string_view bytes);
};

// {"panic_file":..,"panic_line":..,"at":..}: the file is a table path or
// "other", the line null unless the file is known and the line in 1..99999.
std::string engine_panic_bytes(std::optional<std::string_view> file, std::optional<std::uint32_t> line,
                               std::int64_t at);

// A tool error's kind for a report: the listed word (else "other"), and
// whether it is the trial count that the busy journal left unverified.
struct Kind {
  std::string_view word;
  bool journal_busy = false;
  static Kind parse(std::string_view word, const json::Value* data);
};

}  // namespace qv::report
