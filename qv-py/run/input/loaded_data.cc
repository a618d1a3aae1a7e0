/*
 * Turns a run's data file into the strategy's Arrow table and its IPC bytes, and reuses both
 * through a memo that runs may share. Loading tries the cheapest way first: the read the request
 * already made, then hashing the file and comparing with the memo, then reading and parsing it in
 * full. The memo is filled either by seeding it with a parsed source, which the first take turns
 * into the table, or by a full load. Its lock is let go between looking up a hash and taking the
 * table, so the taking step checks path and hash again.
 */
#include "qv-py/run/input/loaded_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "qv-data/loaders/load.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/run/input/strategy_table.h"
#include "qv-py/run/input/table_file.h"
#include "qv-py/run/parent/run_inputs.h"
#include "qv-sys/free_memory.h"
#include "qv-sys/same_hex.h"
#include "qv-sys/sha256.h"

namespace qv::input {

namespace {

// The Python class pandas raises for the same refusal.
std::string exc_type(const DataError& e) {
  switch (e.kind) {
    case DataError::Kind::MissingColumn: return "KeyError";
    case DataError::Kind::Parse: return "ParserError";
    case DataError::Kind::General: break;
  }
  return "ValueError";
}

RunError refused(const DataError& e) { return RunError::data_error(exc_type(e), e.message, ""); }

// Bytes that no longer hash to the caller's `data_sha256` are refused.
std::expected<void, RunError> check_approved(const parent::RunSpec& run, const std::string& sha256) {
  if (!run.data_sha256) return {};
  auto wanted = parent::data_fingerprint(run);
  if (!wanted) return std::unexpected(wanted.error());
  if (*wanted != sha256)
    return std::unexpected(RunError::data_error("OSError", "the data file changed after Quorvel read it", ""));
  return {};
}

// The hash of the bytes the memo holds for the run's data path, if any.
std::optional<std::string> memo_sha(const parent::RunSpec& run) {
  if (!run.table_memo) return std::nullopt;
  std::lock_guard held(run.table_memo->lock);
  const TableMemo& memo = *run.table_memo;
  // A seeded memo has a source but no table yet, and a cleared one has neither; only the last
  // counts as empty.
  if ((!memo.table && !memo.source_table) || memo.data_path != run.data_path) return std::nullopt;
  return memo.sha256;
}

// The file, calling `after` once the last copy of it is let go (the run
// has handed it over), the file's bytes freed first.
std::shared_ptr<arrow::Buffer> releasing(std::shared_ptr<arrow::Buffer> file, std::function<void()> after) {
  // Taken before the capture below moves `file` away. The returned pointer owns nothing itself:
  // its deleter holds the real owner, drops it and then makes the call.
  arrow::Buffer* bytes = file.get();
  return std::shared_ptr<arrow::Buffer>(bytes,
                                        [file = std::move(file), after = std::move(after)](arrow::Buffer*) mutable {
                                          file.reset();
                                          after();
                                        });
}

// The memo's table and file of bytes that hash to `sha256`, made from its
// source on first use; none when it holds others by now.
std::optional<std::expected<LoadedData, RunError>> from_memo(const parent::RunSpec& run, const std::string& sha256) {
  std::unique_lock held(run.table_memo->lock);
  TableMemo& memo = *run.table_memo;
  // Another caller may have seeded or cleared the memo since the hash was looked up; none sends
  // `load_data` on to the file.
  if (memo.data_path != run.data_path || memo.sha256 != sha256) return std::nullopt;
  if (!memo.table) {
    if (!memo.source_table) return std::nullopt;
    // Made with the lock held, so runs that arrive meanwhile wait and then find the table instead
    // of building their own.
    auto table = strategy_table(*memo.source_table, memo.source_data);
    if (!table) return std::unexpected(refused(table.error()));
    auto file = table_file_bytes(**table);
    if (!file) return std::unexpected(file.error());
    // Stored only once both steps have succeeded; after a failure the source is still there for
    // the next take.
    memo.table = std::move(*table);
    memo.file = std::move(*file);
    memo.source_table.reset();
    memo.source_data.reset();
    sys::release_free_memory();
  }
  // Shares ownership before the memo may be cleared below, so the last taker keeps its table and
  // file.
  LoadedData out{memo.sha256, memo.table, memo.file};
  // After `let_go_after(2)` the first take leaves 1 and the second reaches 0 and clears the memo.
  // The callback is swapped for null as it is taken, so it cannot run a second time.
  if (memo.takes_left && --*memo.takes_left == 0) {
    memo.clear();
    if (auto after = std::exchange(memo.after_last_take, nullptr)) out.file = releasing(std::move(out.file), after);
  }
  return out;
}

}  // namespace

void TableMemo::seed(std::string path, std::string sha, std::shared_ptr<const table::Table> from_table,
                     std::shared_ptr<const Dataset> from_data) {
  std::lock_guard held(lock);
  request_read = false;
  // A new seed cancels a count set earlier, so `let_go_after` has to be called after seeding.
  // `after_last_take` is left as it was.
  takes_left.reset();
  data_path = std::move(path);
  sha256 = std::move(sha);
  table.reset();
  file.reset();
  source_table = std::move(from_table);
  source_data = std::move(from_data);
}

void TableMemo::seed_read(std::string path, std::string sha, std::shared_ptr<const table::Table> from_table,
                          std::shared_ptr<const Dataset> from_data) {
  seed(std::move(path), std::move(sha), std::move(from_table), std::move(from_data));
  // `seed` takes the lock itself and sets the flag to false, and a `std::mutex` cannot be locked
  // twice by one thread, so the flag is set afterwards under a second lock.
  std::lock_guard held(lock);
  request_read = true;
}

std::optional<std::string> TableMemo::read_for(std::string_view path, const std::optional<std::string>& data_sha256) {
  std::lock_guard held(lock);
  if (!request_read || (!table && !source_table) || data_path != path) return std::nullopt;
  // Without a hash from the caller the path alone decides; with one, it must equal the memo's.
  if (data_sha256 && !sys::same_hex(*data_sha256, sha256)) return std::nullopt;
  return sha256;
}

void TableMemo::clear() {
  // Does not touch `after_last_take`, which `from_memo` still needs after clearing.
  request_read = false;
  takes_left.reset();
  data_path.clear();
  sha256.clear();
  table.reset();
  file.reset();
  source_table.reset();
  source_data.reset();
}

void TableMemo::forget() {
  std::lock_guard held(lock);
  clear();
}

void TableMemo::let_go_after(std::size_t takes) {
  std::lock_guard held(lock);
  // A stored 0 would wrap around when the next take decrements it and would not come to zero, so
  // this case clears at once.
  if (takes == 0)
    clear();
  else
    takes_left = takes;
}

bool worker_reads(std::string_view data_path) {
  std::string lower(data_path);
  // Lowers ASCII letters only, whatever the locale, so `DATA.Arrow` matches `.arrow`.
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view suffix : {".arrow", ".feather", ".ipc", ".arrows"})
    if (lower.ends_with(suffix)) return true;
  return false;
}

std::expected<LoadedData, RunError> load_data(const parent::RunSpec& spec) {
  // If the memo has changed between the two calls, `from_memo` gives none and the file is opened
  // after all.
  if (auto sha = spec.table_memo ? spec.table_memo->read_for(spec.data_path, spec.data_sha256) : std::nullopt)
    if (auto reused = from_memo(spec, *sha)) return std::move(*reused);
  auto opened = beneath::open_read(spec.root, spec.data_path);
  if (!opened) return std::unexpected(parent::path_error(spec.data_path, opened.error()));
  const int fd = opened->file.get();
  // A table already made from this path needs only the file's hash to be
  // reused, so the bytes are hashed as they are read, without being kept.
  if (auto kept = memo_sha(spec)) {
    auto sha = sys::sha256_hex_of_fd(fd);
    if (!sha) return std::unexpected(RunError::io("read " + spec.data_path, sha.error()));
    // Checked before the memo is used, so a reused table meets the same condition as a fresh load.
    if (auto approved = check_approved(spec, *sha); !approved) return std::unexpected(approved.error());
    if (*sha == *kept)
      if (auto reused = from_memo(spec, *sha)) return std::move(*reused);
    // Hashing has moved the descriptor's offset, and the full read below must start at the first
    // byte.
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(RunError::io("read " + spec.data_path, errno));
  }
  auto bytes = beneath::read_up_to(fd, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::unexpected(RunError::io_message("read " + spec.data_path + ": " + bytes.error().text()));
  LoadedData out;
  // Hashed anew from the bytes that will be parsed, since the file may have changed after the pass
  // above.
  out.sha256 = sys::sha256_hex(*bytes);
  if (auto approved = check_approved(spec, out.sha256); !approved) return std::unexpected(approved.error());
  auto loaded =
      loaders::load_table_bytes(*bytes, spec.data_path, loaders::LoadOptions{}, loaders::kRowCap, loaders::kColumnCap);
  if (!loaded) return std::unexpected(refused(loaded.error()));
  // Gives up the raw bytes before the table and its IPC file are built, to keep them from adding
  // to the same peak.
  bytes->clear();
  bytes->shrink_to_fit();
  auto table = strategy_table(*loaded);
  if (!table) return std::unexpected(refused(table.error()));
  out.table = std::move(*table);
  auto file = table_file_bytes(*out.table);
  if (!file) return std::unexpected(file.error());
  out.file = std::move(*file);
  if (spec.table_memo) {
    std::lock_guard held(spec.table_memo->lock);
    // These bytes come from this run's own read, so later runs must hash the file again before
    // they reuse the table.
    spec.table_memo->request_read = false;
    spec.table_memo->data_path = spec.data_path;
    spec.table_memo->sha256 = out.sha256;
    spec.table_memo->table = out.table;
    spec.table_memo->file = out.file;
  }
  return out;
}

}  // namespace qv::input
