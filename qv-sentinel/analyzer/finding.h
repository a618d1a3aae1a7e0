// One finding of the reviewer: a rule code, its severity, a message and the
// position of the node it is about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::analyzer {

struct Finding {
  std::string rule;             // "QN001" to "QN023"
  std::string_view severity;    // "error", "warning" or "hint"; static text
  std::string message;
  std::uint32_t line = 0;       // 0 and 0 when the node has no position
  std::uint32_t col = 0;
  std::optional<std::uint32_t> end_line;
  std::optional<std::uint32_t> end_col;
  std::optional<std::string_view> ref;  // static text

  bool operator==(const Finding&) const = default;
};

}  // namespace qv::analyzer
