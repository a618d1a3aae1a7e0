/*
 * Builds the small text pieces that hint sentences are joined from. The list functions share
 * and_list, and the two prefix forms end in a space so the next sentence can follow directly.
 */
#include "quorvel-mcp/hints/next_texts.h"

#include <fmt/format.h>

#include "qv-replies/check_rows.h"

namespace qv::mcp::next {

std::string counted_trials(std::uint64_t n) { return n == 1 ? "1 trial" : fmt::format("{} trials", n); }

std::string counted_tries(std::uint64_t n) { return n == 1 ? "1 try" : fmt::format("{} tries", n); }

std::string and_list(std::span<const std::string> items) {
  if (items.empty()) return "";
  std::string out = items[0];
  // For a, b, c the loop adds ", b" at i = 1 and " and c" at i = 2.
  for (std::size_t i = 1; i < items.size(); ++i) out += (i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// Expects at least one name: an empty list has no branch here, so the verdict hints test theirs
// first.
std::string could_not_run(std::span<const std::string> names) {
  return fmt::format("The {} {} could not run on this run", and_list(names), names.size() == 1 ? "check" : "checks");
}

std::string failed_prefix(std::span<const std::string> names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0] + " fails. ";
  return and_list(names) + " fail. ";
}

std::string warned_note(std::span<const std::string> names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names[0] + " is a warning, not a failure. ";
  return and_list(names) + " are warnings, not failures. ";
}

std::string sharpe_text(double value) {
  std::string text = fmt::format("{:.2f}", value);
  // The test is on the rounded text: -0.004 prints as -0.00 and loses its sign, -0.006 prints as
  // -0.01 and keeps it.
  return text == "-0.00" ? "0.00" : text;
}

std::optional<std::string_view> check_lesson(std::string_view name) {
  const replies::CheckRow* row = replies::check_row(name);
  // An unknown name and a row without a lesson look the same to the caller.
  if (row == nullptr || row->lesson.empty()) return std::nullopt;
  return row->lesson;
}

}  // namespace qv::mcp::next
