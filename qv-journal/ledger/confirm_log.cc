/*
 * Keeps an append-only log with one spend line per idea, each line carrying the hash of the line
 * before it. append takes the folder lock, scans the whole file, and either returns the idea's
 * earlier spend or writes a new line with the scan's next seq and head, then syncs it. ConfirmLine
 * turns a record into its one accepted text and back, and entry_of and ConfirmScan apply that to
 * the file's bytes. The lock must be held from the scan to the sync, or two writers could take the
 * same seq and prev.
 */
#include "qv-journal/ledger/confirm_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qv-journal/ledger/canonical_text.h"
#include "qv-journal/ledger/private_files.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/display.h"
#include "qv-journal/store/lock_poll.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/os.h"
#include "qv-sys/utf8.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Its hash is the prev of the first line in a log, so changing a byte here changes where each new
// chain starts.
constexpr std::string_view kGenesisTag = "quorvel-confirm-spend-log-1";
static_assert(kGenesisTag.size() == 27);
// Up to here a double holds each whole number exactly, so JSON readers that keep numbers as
// doubles see the same value.
constexpr std::uint64_t kMaxExact = 9'007'199'254'740'991;  // 2^53 - 1

// Exists and is a folder (true), is missing (false), or is refused.
std::expected<bool, JournalError> folder_state(const fs::path& path) {
  auto exists = chain::refuse_symlink(path);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return false;
  struct stat st;
  // A folder that vanishes after the check above comes back as an io error, not as missing.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(JournalError::io(errno));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(JournalError::unsafe("the confirms folder is not a folder: " + display::path_text(path)));
  return true;
}

}  // namespace

std::string confirms::genesis() { return chain::sha(kGenesisTag); }

// The member order is part of the format: parse compares against this text and the chain hashes
// it, so moving a member would make existing lines unreadable.
std::expected<std::string, std::string> ConfirmLine::to_raw() const {
  std::string out;
  ledger::MemberWriter w(out);
  w.u64("v", v);
  w.u64("seq", seq);
  w.text("kind", kind);
  w.text("prev", prev);
  w.text("idea_id", idea_id);
  w.u64("trials_counted", trials_counted);
  w.u64("idea_tries", idea_tries);
  w.u64("rec_unix", rec_unix);
  w.close();
  return out;
}

std::expected<ConfirmLine, std::string> ConfirmLine::parse(std::string_view text) {
  if (text.size() > kConfirmLineCap) return std::unexpected("over the line cap");
  ConfirmLine line;
  auto value = json::read(text, {.max_depth = 1});
  if (!value) return std::unexpected("not a confirms line");
  // A record also reads from the array of its values in member order; only
  // the canonical check below refuses that form.
  json::Value members = *value;
  if (value->is_array()) {
    static constexpr std::string_view kNames[] = {"v",       "seq",           "kind",       "prev",
                                                  "idea_id", "trials_counted", "idea_tries", "rec_unix"};
    if (value->as_array().size() != 8) return std::unexpected("not a confirms line");
    json::Object named;
    for (std::size_t i = 0; i < 8; ++i) named.push_back(std::string(kNames[i]), value->as_array()[i]);
    members = json::Value(std::move(named));
  }
  auto read = json::Record("ConfirmLine")
                  .required("v", line.v)
                  .required("seq", line.seq)
                  .required("kind", line.kind)
                  .required("prev", line.prev)
                  .required("idea_id", line.idea_id)
                  .required("trials_counted", line.trials_counted)
                  .required("idea_tries", line.idea_tries)
                  .required("rec_unix", line.rec_unix)
                  .read(members);
  if (!read) return std::unexpected("not a confirms line");
  auto raw = line.to_raw();
  // Writing the record again and comparing bytes refuses white space, reordered members and other
  // spellings of the same value in one step. An array always fails here, because to_raw writes an
  // object.
  if (!raw || *raw != text) return std::unexpected("not canonical");
  for (std::uint64_t n : {line.v, line.seq, line.trials_counted, line.idea_tries, line.rec_unix})
    if (n > kMaxExact) return std::unexpected("a number over 2^53-1");
  if (line.v != 1 || line.kind != "confirm_spend") return std::unexpected("not a v1 confirm_spend line");
  if (line.seq == 0 || line.idea_tries == 0) return std::unexpected("seq or idea_tries is 0");
  if (!sys::is_lower_hex(line.idea_id, 32)) return std::unexpected("bad idea_id");
  if (!sys::is_sha256_ref(line.prev)) return std::unexpected("bad prev");
  return line;
}

// One trailing CR is removed before parsing and hashing, so a line has the same hash with either
// line ending. The cap is tested before that and counts the CR.
std::expected<ConfirmEntry, std::string> confirms::entry_of(std::string_view bytes) {
  if (bytes.size() > kConfirmLineCap) return std::unexpected("over the line cap");
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  if (bytes.empty()) return std::unexpected("blank line");
  if (!sys::is_utf8(bytes)) return std::unexpected("not UTF-8");
  auto line = ConfirmLine::parse(bytes);
  if (!line) return std::unexpected(line.error());
  return ConfirmEntry{std::string(bytes), std::move(*line), chain::sha(bytes)};
}

// Lines that do not read are passed over, so next_seq and head come from the last line that does.
// An empty log keeps the genesis hash as its head.
ConfirmScan ConfirmScan::of(std::string_view bytes) {
  ConfirmScan scan;
  scan.head = confirms::genesis();
  scan.ends_with_newline = bytes.empty() || bytes.ends_with('\n');
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view piece = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto entry = confirms::entry_of(piece);
    if (!entry) {
      // Only an unreadable last piece without a newline is torn. With 70 good bytes and 30 of a
      // broken line, torn_tail is 100 - 30 = 70, the length to cut back to. A readable last line
      // that merely lacks its newline stays an entry.
      if (rest.empty() && !scan.ends_with_newline) scan.torn_tail = bytes.size() - piece.size();
      continue;
    }
    // parse allows seq up to 2^53 - 1, so the next one can be 2^53, which append refuses when it
    // reads its own line back.
    scan.next_seq = entry->line.seq == UINT64_MAX ? UINT64_MAX : entry->line.seq + 1;
    scan.head = entry->hash;
    scan.entries.push_back(std::move(*entry));
  }
  return scan;
}

std::expected<void, JournalError> confirms::sync_dir(const fs::path& folder) { return chain::sync_folder(folder); }

std::expected<Spent, JournalError> ConfirmLog::append(std::string_view idea_id, std::uint64_t trials_counted,
                                                      std::uint64_t idea_tries) const {
  // One deadline covers all rounds of the loop, including the time spent polling for the lock.
  const auto deadline = sys::os().monotonic_clock() + wait_;
  sys::Fd lock;
  for (;;) {
    auto state = folder_state(folder_);
    if (!state) return std::unexpected(state.error());
    if (!*state) {
      if (auto made = ledger::make_private_folders(folder_); !made) return std::unexpected(made.error());
      if (auto again = folder_state(folder_); !again) return std::unexpected(again.error());
    }
    auto opened = chain::open_lock(folder_);
    if (!opened) return std::unexpected(opened.error());
    if (*opened) {
      sys::Fd fd = std::move(**opened);
      if (auto held = ledger::poll_lock_file(fd.get(), true, deadline, folder_, wait_); !held)
        return std::unexpected(held.error());
      // The folder can be replaced between opening the lock file and getting the lock. A lock on a
      // replaced one would not exclude writers in the new folder, so the loop starts over.
      if (chain::still_there(fd, folder_)) {
        lock = std::move(fd);
        break;
      }
    }
    // Tested after an attempt, so even a wait of zero tries once.
    if (sys::os().monotonic_clock() >= deadline)
      return std::unexpected(JournalError::busy(display::path_text(folder_) + " kept being replaced"));
  }

  const fs::path path = file();
  if (auto own = ledger::refuse_foreign(path); !own) return std::unexpected(own.error());
  auto bytes = chain::read_capped(path, kConfirmLogCap);
  if (!bytes) return std::unexpected(bytes.error());
  const bool was_missing = !*bytes;
  const ConfirmScan scan = ConfirmScan::of(was_missing ? std::string_view() : std::string_view(**bytes));
  // An idea is spent once. A repeated call writes nothing, returns the first line's seq with
  // false, and ignores the counts it was given.
  for (const ConfirmEntry& e : scan.entries)
    if (e.line.idea_id == idea_id) return Spent{e.line.seq, false};

  const auto since = sys::os().wall_clock().time_since_epoch();
  // A negative time would wrap to a huge value in the unsigned rec_unix.
  if (since.count() < 0) return std::unexpected(JournalError::invalid("the clock is before 1970"));
  ConfirmLine line;
  line.seq = scan.next_seq;
  line.prev = scan.head;
  line.idea_id = std::string(idea_id);
  line.trials_counted = trials_counted;
  line.idea_tries = idea_tries;
  line.rec_unix = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  auto raw = line.to_raw();
  if (!raw) return std::unexpected(JournalError::invalid(raw.error()));
  // A line the reader would pass over is never reported as spent.
  if (auto back = ConfirmLine::parse(*raw); !back)
    return std::unexpected(JournalError::invalid("the confirm spend line could not be read back: " + back.error()));

  auto opened = chain::open_regular(path, chain::OpenMode::AppendCreate, true, chain::kPrivateFile);
  if (!opened) return std::unexpected(opened.error());
  const int fd = (*opened)->get();
  if (auto own = ledger::refuse_foreign(fd, path); !own) return std::unexpected(own.error());
  std::string out;
  if (scan.torn_tail) {
    // The cut comes before the write, and append mode then puts the new line at the shortened end.
    // Left in place, the fragment would run into the new line and make it unreadable.
    if (auto cut = sys::os().truncate(fd, static_cast<off_t>(*scan.torn_tail)); !cut)
      return std::unexpected(JournalError::io(cut.error()));
  } else if (!scan.ends_with_newline) {
    // Closes a readable last line that lacks its newline, so the new line does not join it.
    out += '\n';
  }
  out += *raw;
  out += '\n';
  // The spend is reported only after the write and the sync succeed. An error here may still leave
  // the line in the file, and a later call for the same idea then finds it and returns false.
  if (auto w = chain::write_all(fd, out); !w) return std::unexpected(w.error());
  if (auto s = chain::sync_fd(fd); !s) return std::unexpected(s.error());
  // A new file also needs its folder synced, or its name could be lost in a crash though its bytes
  // were stored.
  if (was_missing)
    if (auto d = confirms::sync_dir(folder_); !d) return std::unexpected(d.error());
  return Spent{line.seq, true};
}

}  // namespace qv
