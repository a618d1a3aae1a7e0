// common::Syntax — the expression forms of one target language, the only
// place a target enters condition lowering.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::exporter::common {

struct Syntax {
  // The series' value at bar t shifted back by the lag (a decimal text).
  std::function<std::string(std::string_view name, std::string_view lag)> series;
  std::function<std::string(double)> float_literal;
  std::function<std::string(std::string_view op, std::string_view a, std::string_view b)> compare;
  // Left and right now, then left and right one bar earlier.
  std::function<std::string(std::string_view op, std::string_view a, std::string_view b, std::string_view pa,
                            std::string_view pb)>
      cross;
  std::string and_joiner;
  std::string or_joiner;
  std::function<std::string(std::string_view)> negate;
};

}  // namespace qv::exporter::common
