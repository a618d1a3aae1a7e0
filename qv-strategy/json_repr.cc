/*
 * Prints a parsed JSON value in Python's notation, recursing through lists and objects. The two
 * functions differ just for a string at the top level, which str gives bare and repr gives quoted;
 * strings inside a container are quoted either way.
 */
#include "qv-strategy/json_repr.h"

#include <string>

#include "qv-json/pyfmt.h"
#include "qv-json/pyjson_writer.h"
#include "qv-strategy/json_number.h"

namespace qv::ir {

using pyjson::PyJson;

std::string py_str_of_json(const PyJson& v) {
  return v.kind() == PyJson::Kind::Str ? v.as_str() : py_repr_of_json(v);
}

std::string py_repr_of_json(const PyJson& v) {
  switch (v.kind()) {
    case PyJson::Kind::Null: return "None";
    case PyJson::Kind::Bool: return v.as_bool() ? "True" : "False";
    case PyJson::Kind::Int:
    case PyJson::Kind::Float: {
      // Going through number_class prints the number as the reader sees it: 18446744073709551616
      // is past 64 bits, so it comes out in float form.
      JsonNumber n = number_class(v);
      if (const auto* u = std::get_if<std::uint64_t>(&n)) return std::to_string(*u);
      if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
      return pyjson::py_float_repr(std::get<double>(n));
    }
    case PyJson::Kind::Str: return pyfmt::py_repr_str(v.as_str());
    case PyJson::Kind::Array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += py_repr_of_json(item);
      }
      return out + "]";
    }
    case PyJson::Kind::Object: {
      std::string out = "{";
      bool first = true;
      // Members keep the order in which the object holds them, with no sorting.
      for (const auto& [key, item] : v.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += pyfmt::py_repr_str(key) + ": " + py_repr_of_json(item);
      }
      return out + "}";
    }
  }
  return {};
}

}  // namespace qv::ir
