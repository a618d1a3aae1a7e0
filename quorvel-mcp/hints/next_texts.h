// Pieces of the next-step hints' texts: counted words, name lists, the
// Sharpe figure, and the lesson page of each validation check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::mcp::next {

// "1 trial", "0 trials", "2 trials".
std::string counted_trials(std::uint64_t n);
// "1 try", "3 tries".
std::string counted_tries(std::uint64_t n);

// "", "a", "a and b", "a, b and c".
std::string and_list(std::span<const std::string> items);
// "The {list} check(s) could not run on this run", without a full stop.
std::string could_not_run(std::span<const std::string> names);
// "", "{name} fails. ", "{list} fail. ".
std::string failed_prefix(std::span<const std::string> names);
// "", "{name} is a warning, not a failure. ", "{list} are warnings, not failures. ".
std::string warned_note(std::span<const std::string> names);
// Two decimals; never "-0.00".
std::string sharpe_text(double value);
// The lesson path of a validation check's display name, if it has one.
std::optional<std::string_view> check_lesson(std::string_view name);

}  // namespace qv::mcp::next
