// Times the market-data readers on one file: reads it into memory, parses it
// `repeat` times and prints the best wall time in seconds with the table size.
//   market-data-read <file.csv|file.tsv|file.parquet> [repeat]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "qv-data/table/csv_reader.h"
#include "qv-data/table/parquet_reader.h"

namespace {

// The whole file in a fresh buffer, as a loader holds it; the buffer is not
// zero-filled first, since the file's bytes overwrite it.
std::string read_whole(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    bytes.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [fd](char* p, std::size_t n) {
      std::size_t got = 0;
      while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      return got;
    });
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  int repeat = argc > 2 ? std::stoi(argv[2]) : 3;
  double best = 1e300;
  std::size_t rows = 0, cols = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string bytes = read_whole(path);
    auto table = path.ends_with(".parquet")
                     ? qv::table::read_parquet_bytes(bytes, UINT64_MAX, SIZE_MAX)
                     : qv::table::read_csv_bytes(bytes, path, path.ends_with(".tsv"),
                                                 [](const std::vector<std::string>&)
                                                     -> qv::DataResult<std::optional<std::string>> { return "symbol"; });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!table) {
      std::fprintf(stderr, "%s\n", table.error().message.c_str());
      return 1;
    }
    rows = table->rows();
    cols = table->names.size();
    if (secs < best) best = secs;
  }
  std::printf("%.4f %zu %zu\n", best, rows, cols);
  return 0;
}
