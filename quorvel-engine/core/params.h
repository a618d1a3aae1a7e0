// core::parse — the one way params are read into a method's record.
//
// Null params read as an empty object; params that are not an object are
// refused; members are read strictly ("bad params: " and the reader's text).
// A record declares its members in `fields`:
//
//   struct SleepParams {
//     static constexpr std::string_view kName = "SleepParams";
//     std::uint64_t ms = 0;
//     void fields(json::Record& r) { r.required("ms", ms); }
//   };
#pragma once

#include "qv-json/fields.h"
#include "qv-json/value.h"
#include "quorvel-engine/core/rpc_error.h"

namespace qv::core {

template <typename T>
Result<T> parse(const json::Value& params) {
  static const json::Value kEmpty = json::Object{};
  const json::Value& p = params.is_null() ? kEmpty : params;
  if (!p.is_object()) return std::unexpected(invalid_params("params must be an object"));
  T record{};
  json::Record reader(T::kName);
  record.fields(reader);
  if (auto r = reader.read(p.as_object()); !r) return std::unexpected(invalid_params("bad params: " + r.error()));
  return record;
}

}  // namespace qv::core
