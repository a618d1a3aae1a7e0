/*
 * Locks a folder of ledger files and reads single files back from it. lock() hands out a
 * descriptor that holds the lock; the static readers take a folder path and no lock of their own,
 * so a caller that needs several reads to agree keeps that descriptor alive across them.
 * read_ledger and ids report why they failed, while read_open and load_ref answer none for a
 * missing file and a refused one alike.
 */
#include "qv-journal/ledger/ledger_store.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qv-journal/ledger/folder_names.h"
#include "qv-journal/ledger/private_files.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-journal/store/lock_poll.h"
#include "qv-sys/os.h"
#include "qv-sys/user_dirs.h"
#include "qv-sys/utf8.h"

namespace qv {

namespace fs = std::filesystem;
using data_identity::DataIdentity;

namespace {

JournalError not_a_folder(const fs::path& path) {
  return JournalError::unsafe("the ledger folder is not a folder: " + display::path_text(path));
}

// Exists and is a folder (true), is missing (false), or is refused.
std::expected<bool, JournalError> folder_state(const fs::path& path) {
  auto exists = chain::refuse_symlink(path);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(JournalError::io(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(not_a_folder(path));
  return true;
}

// The whole file, refused when foreign.
std::expected<std::optional<std::string>, JournalError> read_private(const fs::path& path, std::size_t cap) {
  if (auto own = ledger::refuse_foreign(path); !own) return std::unexpected(own.error());
  return chain::read_capped(path, cap);
}

}  // namespace

std::optional<fs::path> ledger::user_ledger_folder() {
  auto base = anchor::base_dir();
  if (!base) return std::nullopt;
  return *base / "ledger";
}

std::expected<void, JournalError> LedgerStore::make_dir(const fs::path& folder) {
  auto state = folder_state(folder);
  if (!state) return std::unexpected(state.error());
  if (*state) return {};
  if (auto made = ledger::make_private_folders(folder); !made) return made;
  // A second look, since a link or a file may have taken the path meanwhile. A folder that is
  // already gone again passes as success here, and lock() finds that out when it opens it.
  state = folder_state(folder);
  if (!state) return std::unexpected(state.error());
  return {};
}

std::expected<std::optional<sys::Fd>, JournalError> LedgerStore::lock(bool exclusive) const {
  const auto deadline = sys::os().monotonic_clock() + wait_;
  for (;;) {
    if (exclusive) {
      if (auto made = make_dir(folder_); !made) return std::unexpected(made.error());
    } else {
      auto state = folder_state(folder_);
      if (!state) return std::unexpected(state.error());
      if (!*state) return std::optional<sys::Fd>();
    }
    auto opened = chain::open_lock(folder_);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
      // The folder went away after folder_state saw it; a reader treats that as no folder, a
      // writer goes round and makes it again.
      if (!exclusive) return std::optional<sys::Fd>();
      continue;
    }
    sys::Fd fd = std::move(**opened);
    if (auto held = ledger::poll_lock_file(fd.get(), exclusive, deadline, folder_, wait_); !held)
      return std::unexpected(held.error());
    // The lock belongs to the opened folder, not to its path. If the folder was replaced during
    // the wait, this lock would not keep out a process that opens the new one, so it is given up
    // and the next round starts over.
    if (chain::still_there(fd, folder_)) return std::optional<sys::Fd>(std::move(fd));
    if (sys::os().monotonic_clock() >= deadline)
      return std::unexpected(JournalError::busy(display::path_text(folder_) + " kept being replaced for " +
                                                display::duration_text(wait_)));
  }
}

fs::path LedgerStore::jsonl(const fs::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".jsonl");
}

std::expected<std::optional<std::string>, JournalError> LedgerStore::read_ledger(const fs::path& folder,
                                                                                std::string_view id) {
  return read_private(jsonl(folder, id), ledger::kLedgerCap);
}

std::expected<std::vector<std::string>, JournalError> LedgerStore::ids(const fs::path& folder) {
  auto names = ledger::folder_names(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> out;
  for (std::string_view name : *names) {
    if (!name.ends_with(".jsonl")) continue;
    // Six is the length of .jsonl; what is left must be a valid id, so stray names are passed over
    // without an error.
    name.remove_suffix(6);
    if (ledger::valid_id(name)) out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<DataIdentity> LedgerStore::read_open(const fs::path& folder, std::string_view id) {
  const fs::path path = jsonl(folder, id);
  auto opened = chain::open_regular(path, chain::OpenMode::Read, false);
  if (!opened || !*opened) return std::nullopt;
  // Checked on the open descriptor, so the file judged is the very file read.
  if (!ledger::refuse_foreign((*opened)->get(), path)) return std::nullopt;
  constexpr std::size_t kFirstLineCap = kLedgerLineCap + 2;
  std::string line;
  char buf[8192];
  while (line.size() < kFirstLineCap && line.find('\n') == std::string::npos) {
    const ssize_t n = ::read((*opened)->get(), buf, std::min(sizeof buf, kFirstLineCap - line.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  // A read can bring in part of the next lines. They are cut off before the UTF-8 check, which a
  // character split at the end of the buffer would otherwise fail.
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl + 1);
  if (!sys::is_utf8(line)) return std::nullopt;
  if (line.ends_with('\n')) line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  auto parsed = LedgerLine::parse(line);
  // The line must name this id and chain from its genesis value, so a ledger copied to another
  // id's name is not taken for that id's.
  if (!parsed || parsed->kind != LineKind::open || parsed->ledger != id || parsed->prev != ledger::genesis(id))
    return std::nullopt;
  return std::move(parsed->identity);
}

std::optional<std::vector<double>> LedgerStore::load_ref(const fs::path& folder, std::string_view id,
                                                         const DataIdentity& identity) {
  auto bytes = read_private(folder / (std::string(id) + ".ref"), ledger::kRefCap);
  if (!bytes || !*bytes) return std::nullopt;
  if (!identity.ref_sha256 || data_identity::ref_hash(**bytes) != *identity.ref_sha256) return std::nullopt;
  // Eight bytes a value: 300 rows need exactly 2400 bytes. A matching hash alone does not do, as
  // the identity could pair it with another row count.
  if ((*bytes)->size() != identity.rows * 8) return std::nullopt;
  return data_identity::values_of(**bytes);
}

}  // namespace qv
