// The data file that data.load read last, kept for the backtest.run that
// follows it on the same file, so that the file is read, parsed and checked
// once for both. One slot: a read of another file replaces it.
//
// data.load keeps a read only when the file's stamp (sys::FileStamp) is the
// same before and after its bytes were read and settled before the read
// began. The first load that finds the same project, the same path text and
// that stamp takes the read (it leaves the slot); any other load drops it.
//
// The backtest's load then leaves the table it ran on in the same slot, for
// the benchmark of its runs and the next backtest of the same file under the
// same stamp; data.load or a backtest load of another file replaces it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-data/quality/quality.h"
#include "qv-data/table/column.h"
#include "qv-sys/file_stamp.h"

namespace qv::lab {

struct DataRead {
  std::string root;
  std::string path;  // as the request wrote it: the dataset's labels and symbol come from it
  sys::FileStamp stamp;
  std::string sha256;
  Dataset dataset;
  std::shared_ptr<const table::Table> table;
  std::vector<quality::Finding> findings;  // the dataset's quality check with the lab's thresholds
};

// The columns a backtest's data was made from, with the stamp that stood for
// its bytes when they were read.
struct RunRead {
  std::string root;
  std::string path;  // as the backtest request wrote it
  sys::FileStamp stamp;
  std::string sha256;
  std::shared_ptr<const table::Table> table;
};

class KeptLoad {
 public:
  void keep(DataRead read);
  std::optional<DataRead> take(std::string_view root, std::string_view path, const sys::FileStamp& now);
  void leave(RunRead read);
  // The run read of this project and path text, left in the slot for others.
  std::optional<RunRead> run_read(std::string_view root, std::string_view path);

 private:
  std::mutex lock_;
  std::variant<std::monostate, DataRead, RunRead> slot_;
};

// The stamp of an open file; none when fstat fails.
std::optional<sys::FileStamp> stamp_of(int fd);

// Whether the stamps taken before and after a read stand for the bytes read:
// the same, and the file settled before the read began (`looked`).
bool stamp_stands(const std::optional<sys::FileStamp>& before, const std::optional<sys::FileStamp>& after,
                  std::chrono::system_clock::time_point looked);

// The stamp of the file at `path` beneath `root`, reached without links and
// without opening the file; none when it cannot be reached.
std::optional<sys::FileStamp> stamp_at(const std::string& root, std::string_view path);

}  // namespace qv::lab
