#include "qv-json/value.h"

#include <limits>

namespace qv::json {

Object::Object(std::initializer_list<Member> members) : members_(members) {}

Value& Object::push_back(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return push_back(std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
  for (const auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (auto& [k, v] : members_)
    if (k == key) return &v;
  return nullptr;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

void Value::set_unsigned(unsigned long long u) {
  if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
    v_ = static_cast<std::int64_t>(u);
  else
    v_ = static_cast<std::uint64_t>(u);
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::int64: return static_cast<double>(as_int64());
    case Kind::uint64: return static_cast<double>(as_uint64());
    case Kind::float64: return as_double();
    case Kind::big_integer: return as_big_integer().nearest;
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

}  // namespace qv::json
