// Table-driven view tests: a fixture file is a JSON array of cases, each an
// object with a "case" name and the members its test reads.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "quorvel-mcp/core/sorted.h"

namespace qv::mcp::testing {

inline json::Array load_cases(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto cases = json::read(text.str());
  EXPECT_TRUE(cases && cases->is_array()) << path;
  return cases && cases->is_array() ? cases->as_array() : json::Array{};
}

// The text the agent would receive: members in name order, compact.
inline std::string canonical(const json::Value& v) { return json::write(sorted(v)); }

inline std::string case_name(const json::Value& c) {
  const auto* name = c.find("case");
  return name && name->is_string() ? name->as_string() : "?";
}

// Each case's `output` member against the view of its `input` member.
template <typename View>
void expect_table(const std::string& path, std::string_view input, std::string_view output, View view) {
  const auto cases = load_cases(path);
  ASSERT_FALSE(cases.empty()) << path;
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(view(*c.find(input))), canonical(*c.find(output))) << case_name(c);
  }
}

}  // namespace qv::mcp::testing
