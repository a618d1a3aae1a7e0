// Test tool: reads lines from standard input and prints one line for each.
// "e <expr>": the expression's number (num_const, "-" for none), whether it
// is the constant False, and its integer equality with each of a fixed list
// of integers. "t <identifier>": its word tokens, space-separated.
// "m <path>": the module facts of a file that are plain facts of Python
// (imports, constants, identifiers), "ERR" when it cannot be read or parsed.
// The oracle tests compare these lines with CPython's own answers.
// With --bench it parses every file named on standard input, then builds
// the facts of all of them and prints the files, bytes and seconds that took.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv-sentinel/facts/constants.h"
#include "qv-sentinel/facts/words.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pyrepr.h"
#include "qv-sentinel/pysrc/parser.h"
#include "qv-sentinel/testing_facts.h"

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

std::optional<std::string> file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string module_line(const std::string& path) {
  auto src = file_text(path);
  if (!src) return "ERR";
  auto p = qv::pysrc::parse_module(*src);
  if (!p.module) return "ERR";
  return qv::sentinel_testing::plain_facts_text(qv::Facts::build(*p.module), *p.module);
}

int bench() {
  std::vector<qv::pyast::NodePtr> modules;
  std::string path;
  std::size_t files = 0, bytes = 0;
  while (std::getline(std::cin, path)) {
    auto src = file_text(path);
    if (!src) continue;
    ++files;
    bytes += src->size();
    if (auto p = qv::pysrc::parse_module(*src); p.module) modules.push_back(std::move(p.module));
  }
  std::size_t facts = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& m : modules) facts += qv::Facts::build(*m).plain_names.size();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << files << " files, " << bytes << " bytes, " << modules.size() << " parsed, " << facts
            << " plain names, " << took.count() << " s\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bench") return bench();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("e ", 0) == 0) {
      std::cout << expression_line(line.substr(2)) << '\n';
    } else if (line.rfind("t ", 0) == 0) {
      std::cout << tokens_line(line.substr(2)) << '\n';
    } else if (line.rfind("m ", 0) == 0) {
      std::cout << module_line(line.substr(2)) << '\n';
    } else {
      std::cout << "?\n";
    }
  }
  return 0;
}
