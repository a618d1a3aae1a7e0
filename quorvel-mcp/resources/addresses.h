// The resource addresses that carry a value: a run id (exactly 32 lower-case
// hexadecimal digits) or a journal page (1 to 7 digits, 1 to 1,000,000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::mcp::resources {

inline constexpr std::uint32_t kMaxJournalPage = 1'000'000;

// The run id of "lab://runs/{id}" followed by `tail` ("/report", "/card").
std::optional<std::string> run_of(std::string_view uri, std::string_view tail);

// The page of "lab://journal?page=n".
std::optional<std::uint32_t> journal_page(std::string_view uri);

}  // namespace qv::mcp::resources
