// Strict typed reading of JSON objects into records, with the messages of the
// Rust original's serde readers ("missing field `x`", "unknown field `x`,
// expected one of `a`, `b`", "duplicate field `x`", "invalid type: string
// \"x\", expected u64").
//
//   std::uint64_t ms = 0;
//   auto r = json::Record("SleepParams").required("ms", ms).read(params);
//   // r: std::expected<void, std::string> with the reader's description
//
// Members are visited in the order the text gives them, so the first fault in
// the text is the one reported; missing required fields are reported last, in
// declaration order. A type plugs in by specialising `Decode<T>`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-json/value.h"

namespace qv::json {

// The reader's texts, for callers that check by hand.
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map": how a value is named in a type fault.
std::string unexpected(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

template <typename T>
struct Decode;  // static std::expected<T, std::string> from(const Value&);

template <>
struct Decode<bool> {
  static std::expected<bool, std::string> from(const Value& v);
};
template <>
struct Decode<std::int64_t> {
  static std::expected<std::int64_t, std::string> from(const Value& v);
};
template <>
struct Decode<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> from(const Value& v);
};
template <>
struct Decode<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> from(const Value& v);
};
template <>
struct Decode<double> {
  static std::expected<double, std::string> from(const Value& v);
};
template <>
struct Decode<std::string> {
  static std::expected<std::string, std::string> from(const Value& v);
};
template <>
struct Decode<Object> {
  static std::expected<Object, std::string> from(const Value& v);
};
template <>
struct Decode<Value> {
  static std::expected<Value, std::string> from(const Value& v) { return v; }
};
// Null reads as none; anything else as T.
template <typename T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Decode<T>::from(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};
template <typename T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      auto r = Decode<T>::from(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};
// A map sorted by key; a repeated key keeps its last value.
template <typename T>
struct Decode<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> from(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.as_object()) {
      auto r = Decode<T>::from(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(k, std::move(*r));
    }
    return out;
  }
};

template <typename T>
std::expected<T, std::string> decode(const Value& v) {
  return Decode<T>::from(v);
}

class Record {
 public:
  explicit Record(std::string_view struct_name) : name_(struct_name) {}

  template <typename T>
  Record& required(std::string_view field, T& out) {
    add(field, true, [&out](const Value& v) { return assign(out, v); });
    return *this;
  }
  // Absent (or, for optional T, null) leaves `out` as it is.
  template <typename T>
  Record& optional(std::string_view field, T& out) {
    add(field, false, [&out](const Value& v) { return assign(out, v); });
    return *this;
  }

  // Reads an object; anything else is a type fault naming the struct.
  std::expected<void, std::string> read(const Value& v);
  std::expected<void, std::string> read(const Object& o);

 private:
  using Reader = std::function<std::optional<std::string>(const Value&)>;
  struct Field {
    std::string_view name;
    bool required;
    Reader reader;
  };

  template <typename T>
  static std::optional<std::string> assign(T& out, const Value& v) {
    auto r = Decode<T>::from(v);
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
  }

  void add(std::string_view field, bool required, Reader reader);

  std::string_view name_;
  std::vector<Field> fields_;
  std::vector<std::string_view> names_;
};

}  // namespace qv::json
