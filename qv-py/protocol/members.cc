#include "qv-py/protocol/members.h"

#include <limits>

namespace qv::protocol {

Members& Members::custom(std::string_view name, bool required,
                         std::function<std::expected<void, std::string>(const json::Value&)> read) {
  return add(name, required, std::move(read));
}

std::expected<void, std::string> Members::read(const json::Value& v, std::string_view what) const {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, what));
  std::vector<bool> seen(members_.size(), false);
  for (const auto& [key, value] : v.as_object()) {
    std::size_t i = 0;
    while (i < members_.size() && members_[i].name != key) ++i;
    if (i == members_.size()) continue;
    if (seen[i]) return std::unexpected(json::duplicate_field(key));
    seen[i] = true;
    if (auto r = members_[i].read(value); !r) return r;
  }
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (members_[i].required && !seen[i]) return std::unexpected(json::missing_field(members_[i].name));
  return {};
}

std::expected<std::int32_t, std::string> decode_i32(const json::Value& v) {
  auto wide = json::decode<std::int64_t>(v);
  if (!wide) return std::unexpected(v.is_integer() ? json::invalid_value(v, "i32") : json::invalid_type(v, "i32"));
  if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(json::invalid_value(v, "i32"));
  return static_cast<std::int32_t>(*wide);
}

std::expected<std::uint32_t, std::string> decode_u32(const json::Value& v) {
  auto wide = json::decode<std::uint64_t>(v);
  if (!wide) return std::unexpected(v.is_integer() ? json::invalid_value(v, "u32") : json::invalid_type(v, "u32"));
  if (*wide > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(json::invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(*wide);
}

}  // namespace qv::protocol
