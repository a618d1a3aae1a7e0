// Test helper: parse a module and dump it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qv-sentinel/dump.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pyrepr.h"
#include "qv-sentinel/pysrc/parser.h"

namespace qv::sentinel_testing {

inline std::string dump_of(std::string_view src, bool masked = false, bool positions = false) {
  pysrc::Parse p = pysrc::parse_module(src);
  if (!p.module) {
    const auto& e = p.errors.empty() ? p.unsupported.front() : p.errors.front();
    return "ERR " + std::to_string(e.offset) + " " + e.message;
  }
  std::string out;
  pyast::dump_node(*p.module, masked, out, positions);
  return out;
}

}  // namespace qv::sentinel_testing

namespace qv::sentinel_testing {

// A parsed module that the test keeps alive while it reads nodes of it.
inline pyast::NodePtr module_of(std::string_view src) {
  pysrc::Parse p = pysrc::parse_module(src);
  if (!p.module) throw std::runtime_error("does not parse: " + std::string(src));
  return std::move(p.module);
}

// The value of the module's first statement, an expression statement.
inline const pyast::Node& first_value(const pyast::Node& module) { return module.list("body").at(0)->n("value"); }

// The plain dump of one node, "-" for none.
inline std::string text_of(const pyast::Node* n) {
  if (!n) return "-";
  std::string out;
  pyast::dump_node(*n, false, out);
  return out;
}

// A Python number as "int 5" or "float 2.5" (its repr), "-" for none.
inline std::string num_text(const std::optional<num::PyNum>& v) {
  if (!v) return "-";
  if (v->is_int()) return "int " + v->as_int().decimal();
  return "float " + pyrepr::float_fmt(v->as_float(), pyrepr::FloatMode::Repr);
}

}  // namespace qv::sentinel_testing
