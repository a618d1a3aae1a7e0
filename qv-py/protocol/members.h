// Reading a JSON object member by member with the wire rules of the worker
// records: required members must be there, a member given twice is refused,
// members of other names are skipped without a word.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/fields.h"
#include "qv-json/value.h"

namespace qv::protocol {

class Members {
 public:
  template <typename T>
  Members& required(std::string_view name, T& out) {
    return add(name, true, [&out](const json::Value& v) { return assign(out, v); });
  }
  template <typename T>
  Members& optional(std::string_view name, T& out) {
    return add(name, false, [&out](const json::Value& v) { return assign(out, v); });
  }
  // A member read by the caller's own function.
  Members& custom(std::string_view name, bool required,
                  std::function<std::expected<void, std::string>(const json::Value&)> read);

  // `what` names the record in a type fault ("struct WorkerRequest").
  std::expected<void, std::string> read(const json::Value& v, std::string_view what) const;

 private:
  using Reader = std::function<std::expected<void, std::string>(const json::Value&)>;
  struct Member {
    std::string_view name;
    bool required;
    Reader read;
  };

  template <typename T>
  static std::expected<void, std::string> assign(T& out, const json::Value& v) {
    auto r = json::decode<T>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  }
  Members& add(std::string_view name, bool required, Reader read) {
    members_.push_back({name, required, std::move(read)});
    return *this;
  }

  std::vector<Member> members_;
};

// Integers of the narrower widths, refused outside their range.
std::expected<std::int32_t, std::string> decode_i32(const json::Value& v);
std::expected<std::uint32_t, std::string> decode_u32(const json::Value& v);

}  // namespace qv::protocol
