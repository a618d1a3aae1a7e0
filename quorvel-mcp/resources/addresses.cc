/*
 * Turns address text into a checked value and keeps no state. Both functions answer nothing for an
 * address of another form, so a caller can try one after the other.
 */
#include "quorvel-mcp/resources/addresses.h"

#include "quorvel-mcp/core/values.h"

namespace qv::mcp::resources {

std::optional<std::string> run_of(std::string_view uri, std::string_view tail) {
  constexpr std::string_view head = "lab://runs/";
  // The exact size keeps head and tail from overlapping: with "/report" it is 11 + 32 + 7 = 50
  // characters.
  if (!uri.starts_with(head) || !uri.ends_with(tail) || uri.size() != head.size() + 32 + tail.size()) {
    return std::nullopt;
  }
  const std::string_view id = uri.substr(head.size(), 32);
  if (!config::is_id(id)) return std::nullopt;
  return std::string(id);
}

std::optional<std::uint32_t> journal_page(std::string_view uri) {
  constexpr std::string_view head = "lab://journal?page=";
  if (!uri.starts_with(head)) return std::nullopt;
  const std::string_view digits = uri.substr(head.size());
  // Leading zeros count as digits. Seven digits reach at most 9,999,999, so `page` cannot
  // overflow.
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  std::uint32_t page = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    page = page * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (page == 0 || page > kMaxJournalPage) return std::nullopt;
  return page;
}

}  // namespace qv::mcp::resources
