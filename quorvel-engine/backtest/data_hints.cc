/*
 * Maintains a small JSON list that ties a data fingerprint to a project path. Reader and writer
 * share hint_bytes and hints_of, but read_hints reports bad content as an error, while write_hint
 * starts again from an empty list. A write checks its arguments, takes the lock, reads, edits the
 * list in memory and replaces the file only when the bytes differ. read_hints takes no lock.
 */
#include "quorvel-engine/backtest/data_hints.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "qv-journal/store/lock_poll.h"
#include "qv-json/debug_quote.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-py/fs/beneath_name.h"
#include "qv-py/fs/beneath_read.h"
#include "qv-py/fs/beneath_write.h"
#include "qv-sys/fd.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/os_error.h"
#include "quorvel-engine/data/data_load.h"

namespace qv::backtest {

namespace {

constexpr auto kLockWait = std::chrono::seconds(10);

bool fingerprint_ok(std::string_view f) { return sys::is_sha256_ref(f); }

// Reads errno at the time of the call, so it has to follow the failed system call directly;
// another call in between could change the reported reason.
std::string os_text(std::string_view what) { return std::string(what) + ": " + sys::os_error_text_unnumbered(errno); }

// The project's `.quorvel` folder, made when missing, never through a link.
std::expected<sys::Fd, std::string> quorvel_folder(const std::string& root) {
  sys::Fd rfd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rfd.get() < 0) return std::unexpected(os_text("open the project folder"));
  // EEXIST counts as success, because the folder may be old or another request may have just made
  // it. A plain file of that name also gets past this step and is refused by the O_DIRECTORY open
  // below.
  if (::mkdirat(rfd.get(), ".quorvel", 0777) != 0 && errno != EEXIST)
    return std::unexpected(os_text("make the .quorvel folder"));
  // Opening relative to rfd keeps both steps in the same project folder, even if its path is
  // renamed in between.
  sys::Fd dir(::openat(rfd.get(), ".quorvel", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(os_text("open the .quorvel folder"));
  return dir;
}

// The returned descriptor carries the lock. The caller must keep it alive until the hint file is
// replaced, since closing it lets the next writer in.
std::expected<sys::Fd, std::string> take_lock(const std::string& root) {
  auto dir = quorvel_folder(root);
  if (!dir) return std::unexpected(dir.error());
  sys::Fd lock(::openat(dir->get(), "data-hints.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (lock.get() < 0) return std::unexpected(os_text("open the hint file's lock"));
  struct stat st;
  // The open can succeed on something other than a regular file, such as a FIFO. The type is read
  // from the descriptor, so it describes the very object that gets locked.
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected("the hint file's lock is not a file");
  // The wait has a deadline ten seconds from here, so a writer stuck behind another one ends with
  // an error instead of waiting forever.
  auto taken = ledger::poll_lock_file(lock.get(), true, ledger::Clock::now() + kLockWait,
                                      std::filesystem::path(root) / ".quorvel/data-hints.lock", kLockWait);
  if (!taken) return std::unexpected(taken.error().display());
  return lock;
}

// write_hint compares this text byte for byte with the stored file, so a change in key order or
// spacing makes the next write replace every existing file once.
std::string hints_text(const std::vector<Hint>& hints) {
  json::Array list;
  for (const auto& h : hints) list.push_back(json::Object{{"fingerprint", h.fingerprint}, {"path", h.path}});
  return json::write(json::Object{{"v", 1}, {"hints", std::move(list)}});
}

}  // namespace

bool hint_path_ok(std::string_view path) {
  if (path.empty() || path.size() > 512 || path[0] == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view step =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // This test comes before the end-of-path test, so "data/" fails on the empty step after its
    // slash, and "a//b.csv" on the one between its slashes.
    if (step.empty() || step == "." || step == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return beneath::check_name(path).has_value() && lab::data_name_ok(path).has_value();
}

namespace {

// The file's bytes, up to one past its cap.
std::expected<std::string, std::string> hint_bytes(const std::string& root) {
  auto opened = beneath::open_read_nofollow(root, kHintFile);
  if (!opened) return std::unexpected(opened.error().text());
  // The extra byte lets hints_of tell a file of exactly 65536 bytes, which is accepted, from a
  // longer one, without reading all of a huge file.
  auto bytes = beneath::read_up_to(opened->file.get(), kHintFileBytes + 1);
  if (!bytes) return std::unexpected(bytes.error().text());
  return std::move(*bytes);
}

// All or nothing: one malformed hint rejects the whole list. Since write_hint takes a rejected
// list as empty, a stricter rule here would discard a project's older hints at its next write.
std::expected<std::vector<Hint>, std::string> hints_of(std::string_view bytes) {
  if (bytes.size() > kHintFileBytes) return std::unexpected("the hint file is over its size cap");
  auto doc = json::read(bytes);
  if (!doc || !doc->is_object()) return std::unexpected("the hint file is not a JSON object");
  const json::Value* v = doc->find("v");
  const json::Value* list = doc->find("hints");
  if (!v || !v->is_integer() || v->kind() != json::Value::Kind::int64 || v->as_int64() != 1)
    return std::unexpected("the hint file is not version 1");
  if (!list || !list->is_array() || list->as_array().size() > kMaxHints)
    return std::unexpected("the hint file holds no list of hints");
  std::vector<Hint> hints;
  for (const auto& item : list->as_array()) {
    const json::Value* f = item.find("fingerprint");
    const json::Value* p = item.find("path");
    // With both keys found, a size of 2 leaves no room for an extra member.
    if (!item.is_object() || item.as_object().size() != 2 || !f || !p || !f->is_string() || !p->is_string() ||
        !fingerprint_ok(f->as_string()) || !hint_path_ok(p->as_string()))
      return std::unexpected("the hint file holds a malformed hint");
    hints.push_back(Hint{f->as_string(), p->as_string()});
  }
  return hints;
}

}  // namespace

std::expected<std::vector<Hint>, std::string> read_hints(const std::string& root) {
  auto bytes = hint_bytes(root);
  if (!bytes) return std::unexpected(bytes.error());
  return hints_of(*bytes);
}

std::expected<void, std::string> write_hint(const std::string& root, std::string_view fingerprint,
                                            std::string_view stored_data_path) {
  // Both arguments are checked before take_lock, so a refused call creates neither the folder nor
  // the lock file.
  if (!fingerprint_ok(fingerprint)) return std::unexpected("fingerprint is not sha256:<64 hex digits>");
  if (!hint_path_ok(stored_data_path))
    return std::unexpected("not a plain project data path: " + json::debug_quote(stored_data_path));
  auto lock = take_lock(root);
  if (!lock) return std::unexpected(lock.error());
  // A missing or unusable file counts as no hints and is replaced.
  auto bytes = hint_bytes(root);
  std::vector<Hint> hints = bytes ? hints_of(*bytes).value_or(std::vector<Hint>{}) : std::vector<Hint>{};
  // Erasing before appending keeps fingerprints unique and makes this hint the newest: with hints
  // 1 and 2 stored, writing 1 again gives 2, 1.
  std::erase_if(hints, [&](const Hint& h) { return h.fingerprint == fingerprint; });
  hints.push_back(Hint{std::string(fingerprint), std::string(stored_data_path)});
  // The oldest hints sit at the front. hints_of accepts at most 64, so the list reaches 65 at the
  // most and loses one.
  if (hints.size() > kMaxHints) hints.erase(hints.begin(), hints.end() - kMaxHints);
  std::string text = hints_text(hints);
  // A longer file would be rejected by hints_of at the next read, and all its hints lost, so the
  // old file is kept instead.
  if (text.size() > kHintFileBytes) return std::unexpected("the hint file would be over its size cap");
  // The same data run again: the file already holds these bytes, and
  // replacing it would only sync them once more.
  if (bytes && *bytes == text) return {};
  auto written = beneath::replace_mkdir(root, kHintFile, text);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace qv::backtest
