// The closed word lists of the report records. A word outside its list is
// refused with "not a known " and the list's type name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::report {

struct WordList {
  std::string_view type_name;
  std::span<const std::string_view> words;

  bool contains(std::string_view w) const;
  // "not a known {type_name}" when `w` is not in the list.
  std::optional<std::string> refuse(std::string_view w) const;
};

namespace words {
extern const WordList source, tool, exit_class, gone_reason, process_type, error_class, sandbox, client, outcome,
    repeat_24h, session_calls, uptime, note_source, feedback_kind, market, impact, concern, kind;
}  // namespace words

// Buckets of counts and durations.
std::string_view repeat_24h_of(std::uint64_t count);
std::string_view session_calls_of(std::uint64_t count);
std::string_view uptime_of(std::uint64_t seconds);

// The client word of the name an agent gave in its initialize request.
std::string_view client_from_name(std::string_view name);

// A tool error's kind word as kept in a report ("other" when not listed).
std::string_view kind_of(std::string_view word);

// -32800, -32700, -32603..-32600, -32074..-32070, -32056..-32050,
// -32035..-32030, -32015..-32010, -32003, -32002; every other code is 0.
std::int64_t rpc_code_of(std::int64_t code);
bool is_known_exit_code(std::int64_t code);

}  // namespace qv::report
