// The data file that data.load read last, kept for the backtest.run that
// follows it on the same file, so that the file is read, parsed and checked
// once for both. One slot: a read of another file replaces it.
//
// data.load keeps a read only when the file's stamp (sys::FileStamp) is the
// same before and after its bytes were read and settled before the read
// began. The first load that finds the same project, the same path text and
// that stamp takes the read (it leaves the slot); any other load drops it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

class KeptLoad {
 public:
  void keep(DataRead read);
  std::optional<DataRead> take(std::string_view root, std::string_view path, const sys::FileStamp& now);

 private:
  std::mutex lock_;
  std::optional<DataRead> slot_;
};

// The stamp of an open file; none when fstat fails.
std::optional<sys::FileStamp> stamp_of(int fd);

}  // namespace qv::lab
