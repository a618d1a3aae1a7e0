// qv::pyjson::PyJson — a JSON value as Python's `json` module sees it.
//
// Integers of any size kept as their canonical decimal text, doubles with NaN
// and the infinities, objects as ordered member lists with unique keys (a key
// read twice keeps its first place and its last value, like a Python dict).
// Lines, trial keys and parameter keys are hashed over the text of these
// values, so the text must match Python's byte for byte (pyjson_writer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv-json/value.h"

namespace qv::pyjson {

class PyJson;

using Array = std::vector<PyJson>;
using Member = std::pair<std::string, PyJson>;
using Object = std::vector<Member>;

class PyJson {
 public:
  enum class Kind { Null, Bool, Int, Float, Str, Array, Object };

  PyJson() = default;
  static PyJson null() { return PyJson(); }
  static PyJson boolean(bool b) { return PyJson(V(std::in_place_index<1>, b)); }
  // digits: an optional "-" and digits without a leading zero, never "-0".
  static PyJson integer_text(std::string digits) { return PyJson(V(std::in_place_index<2>, IntText{std::move(digits)})); }
  static PyJson from(std::int64_t i) { return integer_text(std::to_string(i)); }
  static PyJson number(double d) { return PyJson(V(std::in_place_index<3>, d)); }
  static PyJson str(std::string s) { return PyJson(V(std::in_place_index<4>, std::move(s))); }
  static PyJson array(Array a = {}) { return PyJson(V(std::in_place_index<5>, std::move(a))); }
  static PyJson object(Object o = {}) { return PyJson(V(std::in_place_index<6>, std::move(o))); }
  // A list of texts as an Array of Str values, in order.
  static PyJson str_list(const std::vector<std::string>& texts);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Unchecked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<1>(v_); }
  const std::string& int_text() const { return std::get<2>(v_).digits; }
  double as_double() const { return std::get<3>(v_); }
  const std::string& as_str() const { return std::get<4>(v_); }
  std::string& as_str() { return std::get<4>(v_); }
  const Array& as_array() const { return std::get<5>(v_); }
  Array& as_array() { return std::get<5>(v_); }
  const Object& as_object() const { return std::get<6>(v_); }
  Object& as_object() { return std::get<6>(v_); }

  // The first member of that key, or nullptr (also when this is no object).
  const PyJson* find(std::string_view key) const;

  // Equal kinds only: Int and Str by their bytes, Float as doubles (NaN is
  // unequal to itself, 0.0 equals -0.0), Array and Object item by item in order.
  friend bool operator==(const PyJson&, const PyJson&) = default;

 private:
  struct IntText {
    std::string digits;
    friend bool operator==(const IntText&, const IntText&) = default;
  };
  using V = std::variant<std::monostate, bool, IntText, double, std::string, Array, Object>;
  explicit PyJson(V v) : v_(std::move(v)) {}

  V v_;
};

// The engine's generic value for answers: an Int as int64, else uint64, else
// its decimal text; a non-finite Float as null.
json::Value to_value(const PyJson& v);

// The double an Int's text or a Float stands for; nothing for other kinds.
std::optional<double> number_of(const PyJson& v);

}  // namespace qv::pyjson
