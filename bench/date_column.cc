// Times the date column conversion: reads one cell per line, turns the column
// into a time index `repeat` times and prints the best wall time in seconds
// with the row count.
//   date-column <cells.txt> [repeat]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "qv-data/dates/to_index.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
    return 2;
  }
  int repeat = argc > 2 ? std::stoi(argv[2]) : 3;
  qv::table::Column::Text text;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) text.values.push_back(std::string_view(line));
  qv::table::Column column(std::move(text));
  double best = 1e300;
  std::size_t rows = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto index = qv::dates::to_time_index(column, std::nullopt, std::nullopt);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!index) {
      std::fprintf(stderr, "%s\n", index.error().message.c_str());
      return 1;
    }
    rows = index->values.size();
    if (secs < best) best = secs;
  }
  std::printf("%.4f %zu\n", best, rows);
  return 0;
}
