// Test tool: reads lines from standard input and prints one line for each.
// "e <expr>": the expression's number (num_const, "-" for none), whether it
// is the constant False, and its integer equality with each of a fixed list
// of integers. "t <identifier>": its word tokens, space-separated.
// The oracle tests compare these lines with CPython's own answers.
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/words.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pyrepr.h"
#include "qv-sentinel/pysrc/parser.h"

namespace {

constexpr std::int64_t kProbes[] = {std::numeric_limits<std::int64_t>::min(), -2, -1, 0, 1, 2, 3,
                                    std::numeric_limits<std::int64_t>::max()};

std::string number_text(const qv::pyast::Node& e) {
  auto v = qv::facts::num_const(e);
  if (!v) return "-";
  if (!v->is_int()) return qv::pyrepr::float_fmt(v->as_float(), qv::pyrepr::FloatMode::Repr);
  qv::num::set_raised(false);
  std::string s = qv::facts::int_str(v->as_int());
  bool raised = qv::num::raised();
  qv::num::set_raised(false);
  return raised ? "!raised" : s;
}

std::string expression_line(const std::string& src) {
  auto p = qv::pysrc::parse_module(src + "\n");
  if (!p.module || p.module->list("body").empty()) return "ERR";
  const qv::pyast::Node& e = p.module->list("body")[0]->n("value");
  std::string out = number_text(e) + " " + (qv::facts::const_is_false(e) ? "1" : "0") + " ";
  for (std::int64_t n : kProbes) out += qv::facts::const_eq_int(e, n) ? '1' : '0';
  return out;
}

std::string tokens_line(const std::string& ident) {
  std::string out;
  for (const auto& t : qv::facts::ident_tokens(ident)) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("e ", 0) == 0) {
      std::cout << expression_line(line.substr(2)) << '\n';
    } else if (line.rfind("t ", 0) == 0) {
      std::cout << tokens_line(line.substr(2)) << '\n';
    } else {
      std::cout << "?\n";
    }
  }
  return 0;
}
