// Test tool: parses each file named on standard input (one path a line) and
// prints one line per file, "OK " and the dump with positions, or "ERR ",
// the byte offset of the first syntax error and its message. The oracle
// script prints the same for CPython 3.13, so the two can be compared.
// With --bench it only parses (tokens, tree, positions) every file after
// reading them all, and prints the files, bytes and seconds that took.
// A path that cannot be read ends the tool with status 1. The work runs on
// a thread with the review's large stack, as the engine runs the parser.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "qv-sentinel/dump.h"
#include "qv-sentinel/num.h"
#include "qv-sentinel/pysrc/parser.h"
#include "qv-sentinel/report/newlines.h"
#include "qv-sentinel/tools/source_file.h"
#include "qv-sys/stack_thread.h"

namespace {

constexpr std::size_t kStack = 536870912;

bool read_all(std::vector<std::string>& sources) {
  std::string path;
  while (std::getline(std::cin, path)) {
    auto text = qv::sentinel_tools::read_source(path);
    if (!text) {
      std::cerr << "qv-sentinel-astdump: " << text.error() << '\n';
      return false;
    }
    sources.push_back(qv::report::normalize_newlines(*text));
  }
  return true;
}

int bench() {
  std::vector<std::string> sources;
  if (!read_all(sources)) return 1;
  std::size_t bytes = 0;
  for (const auto& s : sources) bytes += s.size();
  std::size_t errors = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& src : sources) errors += qv::pysrc::parse_module(src).module ? 0 : 1;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << sources.size() << " files, " << bytes << " bytes, " << errors << " errors, " << took.count() << " s\n";
  return 0;
}

int dump(bool positions) {
  std::string path;
  std::string out;
  while (std::getline(std::cin, path)) {
    auto text = qv::sentinel_tools::read_source(path);
    if (!text) {
      std::cerr << "qv-sentinel-astdump: " << text.error() << '\n';
      return 1;
    }
    std::string src = qv::report::normalize_newlines(*text);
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

}  // namespace

int main(int argc, char** argv) {
  bool bench_mode = argc > 1 && std::string(argv[1]) == "--bench";
  bool positions = !(argc > 1 && std::string(argv[1]) == "--no-positions");
  int status = 0;
  auto end = qv::sys::run_on_stack_thread("qv-sentinel", kStack, [&] { status = bench_mode ? bench() : dump(positions); });
  if (!end || *end == qv::sys::ThreadEnd::panicked) {
    std::cerr << "qv-sentinel-astdump: " << (end ? "the parser thread panicked" : end.error()) << '\n';
    return 1;
  }
  return status;
}
