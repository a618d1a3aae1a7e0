// Times the market-data readers on one file: maps it into memory, parses it
// `repeat` times and prints the best wall time in seconds with the table size,
// then the time of the first read (the one that warms the process), then the
// process's CPU seconds in the first read and the least in a later one.
// With --load it times the whole loader instead (reading, roles, layout and one
// frame per symbol) and prints the best time with the rows and symbols. With
// --dump it reads a Parquet file once and writes the table (or the error) to
// stdout in a canonical form, so that two builds' tables can be compared byte
// for byte.
//   market-data-read <file.csv|file.tsv|file.parquet> [repeat] [--load|--dump]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "qv-data/loaders/load.h"
#include "qv-data/table/csv_reader.h"
#include "qv-data/table/parquet_reader.h"

namespace {

// The file's bytes mapped read-only, as a loader may hold a large file:
// the pages come straight from the page cache, without a copy.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// CPU seconds of every thread of the process so far.
double process_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void put(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }

template <class T>
void put_value(std::string& out, T v) {
  put(out, &v, sizeof v);
}

// Every name, kind, zone and cell, numbers as their bits (NaN payloads and
// the sign of zero included); a failure as its kind and message.
std::string dump(const qv::DataResult<qv::table::Table>& table) {
  using qv::table::Column;
  std::string out;
  if (!table) {
    out = "error " + std::to_string(static_cast<int>(table.error().kind)) + " " + table.error().message;
    return out;
  }
  for (std::size_t c = 0; c < table->names.size(); ++c) {
    out += "\ncolumn " + table->names[c] + " kind " + std::to_string(table->columns[c].data().index()) + "\n";
    std::visit(
        [&](const auto& col) {
          using K = std::decay_t<decltype(col)>;
          put_value(out, col.values.size());
          if constexpr (std::is_same_v<K, Column::Text>) {
            for (auto cell : col.values) {
              put_value(out, cell ? cell->size() : ~std::size_t{0});
              if (cell) out += *cell;
            }
          } else if constexpr (std::is_same_v<K, Column::Time>) {
            out += col.tz ? "zone " + std::string(col.tz->name()) : std::string("no zone");
            for (const auto& v : col.values) {
              put_value(out, v.has_value());
              put_value(out, v.value_or(0));
            }
          } else {
            put(out, col.values.data(), col.values.size() * sizeof(col.values[0]));
          }
        },
        table->columns[c].data());
  }
  return out;
}

}  // namespace

int load_file(const std::string& path, int repeat) {
  double best = 1e300;
  std::size_t rows = 0, symbols = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    MappedFile file(path);
    auto data = qv::loaders::load_ohlcv_bytes(file.bytes(), path, {}, qv::loaders::kRowCap, qv::loaders::kColumnCap);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!data) {
      std::fprintf(stderr, "%s\n", data.error().message.c_str());
      return 1;
    }
    rows = 0;
    for (const auto& [symbol, frame] : data->frames) rows += frame.index.values.size();
    symbols = data->frames.size();
    if (secs < best) best = secs;
  }
  std::printf("%.4f %zu %zu\n", best, rows, symbols);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  int repeat = argc > 2 ? std::stoi(argv[2]) : 3;
  if (argc > 3 && std::string_view(argv[3]) == "--load") return load_file(path, repeat);
  if (argc > 3 && std::string_view(argv[3]) == "--dump") {
    MappedFile file(path);
    std::string out = dump(qv::table::read_parquet_bytes(file.bytes(), UINT64_MAX, SIZE_MAX));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  double best = 1e300, first = 0, first_cpu = 0, best_cpu = 1e300;
  std::size_t rows = 0, cols = 0;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu();
    MappedFile file(path);
    std::string_view bytes = file.bytes();
    auto table = path.ends_with(".parquet")
                     ? qv::table::read_parquet_bytes(bytes, UINT64_MAX, SIZE_MAX)
                     : qv::table::read_csv_bytes(bytes, path, path.ends_with(".tsv"),
                                                 [](const std::vector<std::string>&)
                                                     -> qv::DataResult<std::optional<std::string>> { return "symbol"; },
                                                 SIZE_MAX);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = process_cpu() - cpu_start;
    if (!table) {
      std::fprintf(stderr, "%s\n", table.error().message.c_str());
      return 1;
    }
    rows = table->rows();
    cols = table->names.size();
    if (i == 0) {
      first = secs;
      first_cpu = cpu;
    } else if (cpu < best_cpu) {
      best_cpu = cpu;
    }
    if (secs < best) best = secs;
  }
  if (repeat < 2) best_cpu = first_cpu;
  std::printf("%.4f %zu %zu %.4f %.4f %.4f\n", best, rows, cols, first, first_cpu, best_cpu);
  return 0;
}
