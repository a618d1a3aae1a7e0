// Test tool: parses each file named on standard input (one path a line) and
// prints one line per file, "OK " and the dump with positions, or "ERR ",
// the byte offset of the first syntax error and its message. The oracle
// script prints the same for CPython 3.13, so the two can be compared.
// With --bench it only parses (tokens, tree, positions) every file after
// reading them all, and prints the files, bytes and seconds that took.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qv-sentinel/dump.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pysrc/parser.h"

namespace {

std::string normalized(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

int bench() {
  std::vector<std::string> sources;
  std::string path;
  std::size_t bytes = 0;
  while (std::getline(std::cin, path)) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    sources.push_back(normalized(ss.str()));
    bytes += sources.back().size();
  }
  std::size_t errors = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& src : sources) errors += qv::pysrc::parse_module(src).module ? 0 : 1;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << sources.size() << " files, " << bytes << " bytes, " << errors << " errors, " << took.count() << " s\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bench") return bench();
  bool positions = !(argc > 1 && std::string(argv[1]) == "--no-positions");
  std::string path;
  std::string out;
  while (std::getline(std::cin, path)) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string src = normalized(ss.str());
    qv::pysrc::Parse p = qv::pysrc::parse_module(src);
    out.clear();
    if (auto off = qv::pysrc::first_error_offset(p)) {
      const auto& e = p.errors.empty() ? p.unsupported.front() : p.errors.front();
      out = "ERR " + std::to_string(*off) + " " + e.message;
    } else {
      out = "OK ";
      qv::num::set_raised(false);
      qv::pyast::dump_node(*p.module, false, out, positions);
      if (qv::num::raised()) out = "EXC raised";
    }
    std::cout << out << '\n';
  }
  return 0;
}
