/*
 * Splits the setting from left to right into descriptor, key and folder, and gives nothing as soon
 * as a required field does not fit.
 */
#include "qv-py/protocol/audit/env_config.h"

#include <charconv>
#include <cstdint>

namespace qv::audit {

std::optional<EnvConfig> parse_env_config(std::string_view value) {
  if (!value.starts_with("v1:")) return std::nullopt;
  value.remove_prefix(3);
  size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;  // no key field
  std::string_view number = value.substr(0, colon);
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  std::int64_t fd = negative ? -magnitude : magnitude;
  // The number is parsed in 64 bits so that a value too large for an int is refused here rather
  // than cut short by the cast.
  if (fd < INT32_MIN || fd > INT32_MAX) return std::nullopt;

  value.remove_prefix(colon + 1);
  size_t key_end = value.find(':');
  auto key = parse_key(value.substr(0, key_end));
  if (!key) return std::nullopt;
  EnvConfig config;
  config.fd = static_cast<int>(fd);
  config.key = std::move(*key);
  // The folder may itself contain colons: "/a:b" after the third colon is kept whole. A trailing
  // colon with nothing after it leaves the folder unset.
  if (key_end != std::string_view::npos && key_end + 1 < value.size())
    config.folder = std::string(value.substr(key_end + 1));
  return config;
}

}  // namespace qv::audit
