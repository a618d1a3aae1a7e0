// The data file of a run as the engine reads it: once, beneath the project
// folder, hashed from the very bytes that are loaded. Files of the loader's
// formats become the table the strategy receives; Arrow IPC files, which the
// loader does not read, are left to the worker as they are.
#pragma once

#include <arrow/api.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv-data/frame/frame.h"
#include "qv-data/table/column.h"
#include "qv-py/run/parent/run_spec.h"
#include "qv-py/run/run_error.h"

namespace qv::input {

struct LoadedData {
  std::string sha256;                   // lowercase hex of the bytes loaded
  std::shared_ptr<arrow::Table> table;  // the strategy's table
  std::shared_ptr<arrow::Buffer> file;  // the table as the Arrow IPC file the worker reads
};

// The strategy's table of the bytes last loaded through it, with its IPC
// file: the same bytes under the same path give the same table and file, so
// only their hash is taken again, straight from the file.
struct TableMemo {
  std::mutex lock;
  std::string data_path;
  std::string sha256;
  std::shared_ptr<arrow::Table> table;
  std::shared_ptr<arrow::Buffer> file;
  // Or, before the first run, the caller's own load of those bytes (the
  // file's columns and the dataset made of them), which the first run makes
  // the table from instead of parsing the file again.
  std::shared_ptr<const table::Table> source_table;
  std::shared_ptr<const Dataset> source_data;

  // Set by `seed_read`: the bytes are those the caller's request read and
  // fingerprinted, which its runs take as they are, without opening the file.
  bool request_read = false;
  // Set by `let_go_after`: the takes left before the memo lets go of all it
  // holds, so that the last run's data lives only while it is handed over.
  std::optional<std::size_t> takes_left;
  // Called once, without the lock, when the last of those takes has let go
  // of its file (the run has handed it over): work that need not share the
  // memory of the runs' hand-over waits for it.
  std::function<void()> after_last_take;

  // Sets the caller's load of `data_path`, whose bytes hash to `sha256`.
  void seed(std::string data_path, std::string sha256, std::shared_ptr<const table::Table> table,
            std::shared_ptr<const Dataset> dataset);
  // `seed` of the read a request fingerprinted its runs' data by.
  void seed_read(std::string data_path, std::string sha256, std::shared_ptr<const table::Table> table,
                 std::shared_ptr<const Dataset> dataset);
  // The hash of the request's read when a run of `data_path` (whose bytes
  // the caller hashed to `data_sha256`, when given) takes it; none otherwise.
  std::optional<std::string> read_for(std::string_view data_path, const std::optional<std::string>& data_sha256);
  // Lets go of everything held, for a caller whose runs of it are done.
  void forget();
  // The memo forgets itself as `takes` runs have taken its table (none: at once).
  void let_go_after(std::size_t takes);
  // forget() with the lock held.
  void clear();
};

// The suffixes (".arrow", ".feather", ".ipc", ".arrows", any case) whose files
// the worker reads itself.
bool worker_reads(std::string_view data_path);

// A file the loader refuses is a `data_error` with the loader's message;
// bytes that no longer hash to the caller's `data_sha256` are one too. A
// memo that holds the request's read gives it without opening the file.
std::expected<LoadedData, RunError> load_data(const parent::RunSpec& spec);

}  // namespace qv::input
