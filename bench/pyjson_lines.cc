// Reads a JSON-lines file with the Python-compatible reader and writes every
// line back compactly, timing both halves; the written text goes to a file so
// the driving script can compare it with Python's json.dumps.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_reader.h"
#include "qv-json/pyjson_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pyjson-lines INPUT OUTPUT REPEAT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const int repeat = std::stoi(argv[3]);
  using Clock = std::chrono::steady_clock;
  double best_load = 1e9, best_dump = 1e9;
  std::string out;
  for (int r = 0; r < repeat; ++r) {
    auto t0 = Clock::now();
    std::vector<qv::pyjson::PyJson> values;
    for (auto line : qv::pyjson::splitlines(text)) {
      auto v = qv::pyjson::loads(line);
      if (!v) {
        std::cerr << "pyjson-lines: " << v.error() << "\n";
        return 1;
      }
      values.push_back(std::move(*v));
    }
    auto t1 = Clock::now();
    out.clear();
    out.reserve(text.size());
    for (const auto& v : values) {
      qv::pyjson::write_value(out, v, ",", ":");
      out += '\n';
    }
    auto t2 = Clock::now();
    best_load = std::min(best_load, std::chrono::duration<double>(t1 - t0).count());
    best_dump = std::min(best_dump, std::chrono::duration<double>(t2 - t1).count());
  }
  std::ofstream(argv[2], std::ios::binary) << out;
  std::printf("{\"load_s\": %.6f, \"dump_s\": %.6f}\n", best_load, best_dump);
  return 0;
}
