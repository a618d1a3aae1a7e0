// qv::json::Value — the engine's generic JSON value.
//
// null, bool, signed and unsigned 64-bit integers, double, string, array and
// object. Objects keep their members in insertion order (answers depend on
// member order) and, as read from text, keep repeated keys so that strict
// record readers can refuse them; `find` answers the first member of a name.
//
// Integers are normalised: a non-negative value that fits int64 is always
// stored as int64, so `uint64` only holds values above INT64_MAX and two equal
// integers always compare equal. An integer beyond 64 bits is a double, unless
// a reader asked for its digits (`big_integer`, see reader.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv::json {

class Value;

// Ordered members; lookups are linear, which beats hashing for the few
// members that requests and answers hold.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  Object(std::initializer_list<Member> members);

  // Appends without looking for an earlier member of the same name.
  Value& push_back(std::string key, Value value);
  // Replaces the first member of that name in place, else appends.
  Value& set(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }
  auto begin() { return members_.begin(); }
  auto end() { return members_.end(); }
  const Member& operator[](std::size_t i) const { return members_[i]; }
  void reserve(std::size_t n) { members_.reserve(n); }

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

// An integer literal beyond 64 bits, kept exactly: its text ("-" and digits,
// as JSON writes them) and the double it is nearest to, which number readers
// take, so that reading it is the same as reading the double it used to be.
struct BigInteger {
  std::string text;
  double nearest = 0;
  bool operator==(const BigInteger& other) const { return text == other.text; }
};

class Value {
 public:
  enum class Kind { null, boolean, int64, uint64, float64, string, array, object, big_integer };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(long i) : v_(std::int64_t{i}) {}
  Value(long long i) : v_(std::int64_t{i}) {}
  Value(unsigned u) : v_(std::int64_t{u}) {}
  Value(unsigned long u) { set_unsigned(u); }
  Value(unsigned long long u) { set_unsigned(u); }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(BigInteger b) : v_(std::move(b)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::int64 || kind() == Kind::uint64; }
  // A big integer is a number but not an integer: no 64-bit accessor holds it.
  bool is_number() const { return is_integer() || kind() == Kind::float64 || kind() == Kind::big_integer; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Unchecked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint64() const { return std::get<std::uint64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  const BigInteger& as_big_integer() const { return std::get<BigInteger>(v_); }

  // Any number as a double (integers rounded to nearest).
  double to_double() const;

  // Member of an object, or null when this is not an object or has none.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  void set_unsigned(unsigned long long u);

  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object, BigInteger> v_;
};

}  // namespace qv::json
