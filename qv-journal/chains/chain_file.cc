/*
 * Reads a hash-chained line file under a lock, measures it against its anchor, and appends one
 * line at a time. read_into splits the bytes into pieces, passes each to the owner's accept
 * callback and lets follow_line check seq and link; compare_with_anchor then judges the result,
 * and all findings gather in ChainState. An append builds on that same state, so the exclusive
 * lock has to be held from the read until the append returns. It writes the anchor with the line
 * pending, then the line, then the settled anchor, so that a stop between any two steps can be
 * recognised by the next read.
 */
#include "qv-journal/chains/chain_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "qv-journal/chains/line_text.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/display.h"
#include "qv-journal/store/lock_poll.h"
#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-sys/os.h"
#include "qv-sys/sha256.h"
#include "qv-sys/utf8.h"

namespace qv::shots {

namespace {

constexpr std::size_t kAnchorCap = 4194304;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Stays at the largest value instead of wrapping, since a wrap would make 0 the next expected seq.
std::uint64_t plus_one(std::uint64_t n) { return n == kMaxU64 ? n : n + 1; }

// A line's `v`, when the piece is an object whose `v` reads as an unsigned integer.
std::optional<std::uint64_t> version_of(std::string_view piece) {
  auto value = json::read(piece);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* v = value->find("v");
  if (v == nullptr) return std::nullopt;
  auto n = json::decode<std::uint64_t>(*v);
  if (!n) return std::nullopt;
  return *n;
}

// A line that gained a carriage return before its feed is still compared and hashed as the text
// that was written.
std::string_view without_cr(std::string_view piece) {
  if (piece.ends_with('\r')) piece.remove_suffix(1);
  return piece;
}

// An anchor someone else could have put there proves nothing.
bool tampered(const fs::path& anchor) {
  // lstat looks at the path itself and does not follow a link. A failed call counts as tampered,
  // so an anchor whose owner cannot be established is refused.
  struct stat st;
  if (::lstat(anchor.c_str(), &st) != 0) return true;
  return st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

std::string_view kind_name(ChainProblemKind kind) {
  switch (kind) {
    case ChainProblemKind::ChainBreak: return "ChainBreak";
    case ChainProblemKind::SeqGap: return "SeqGap";
    case ChainProblemKind::BadRecord: return "BadRecord";
    case ChainProblemKind::CutTail: return "CutTail";
    case ChainProblemKind::HeadMismatch: return "HeadMismatch";
    case ChainProblemKind::Unanchored: return "Unanchored";
    case ChainProblemKind::Anchor: return "Anchor";
    case ChainProblemKind::EditedBefore: return "EditedBefore";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new kind lacks a name.
  return "BadRecord";
}

ChainFile::ChainFile(fs::path path, fs::path lock_path, std::string_view genesis_tag, std::uint64_t file_cap,
                     std::uint64_t line_cap)
    : path_(std::move(path)),
      lock_path_(std::move(lock_path)),
      genesis_(chain::sha(genesis_tag)),
      file_cap_(file_cap),
      line_cap_(line_cap) {}

std::expected<std::optional<sys::Fd>, JournalError> ChainFile::lock(bool exclusive,
                                                                   const sys::CancelToken& cancel) const {
  using Held = std::optional<sys::Fd>;
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  // A missing folder means there is nothing to read, so a reader leaves without creating anything.
  // A writer makes the folder and then checks the path again, because it may have changed in
  // between.
  auto exists = chain::refuse_symlink(folder);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    if (!exclusive) return Held();
    if (auto made = chain::make_private_folders(folder); !made) return std::unexpected(made.error());
    if (auto again = chain::refuse_symlink(folder); !again) return std::unexpected(again.error());
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(JournalError::io(errno));
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(JournalError::unsafe("not a folder: " + display::path_text(folder)));

  // The deadline is fixed once, outside the loop, so retries after a replaced lock file share one
  // wait rather than starting a new one each time.
  const auto deadline = sys::os().monotonic_clock() + wait_;
  for (;;) {
    auto opened = exclusive ? chain::open_regular(lock_path_, chain::OpenMode::ReadWriteCreate, true, chain::kPrivateFile)
                            : chain::open_regular(lock_path_, chain::OpenMode::Read, false);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return Held();
    sys::Fd file = std::move(**opened);
    if (auto locked = ledger::poll_lock_file(file.get(), exclusive, deadline, lock_path_, wait_, cancel); !locked)
      return std::unexpected(locked.error());
    // The lock belongs to the opened file, not to its name. If the path was replaced while this
    // call waited, another process could lock the new file at the same time, so the old one is
    // dropped and the path opened again.
    if (chain::still_there(file, lock_path_)) return Held(std::move(file));
    file.reset();
    if (sys::os().monotonic_clock() >= deadline)
      return std::unexpected(JournalError::busy(display::path_text(lock_path_) + " kept being replaced for " +
                                                display::duration_text(wait_)));
  }
}

std::expected<void, JournalError> ChainFile::read_into(ChainState& chain, const Accept& accept,
                                                       std::optional<std::uint64_t> newest) const {
  auto read = chain::read_capped(path_, file_cap_);
  if (!read) return std::unexpected(read.error());
  const std::string bytes = read->value_or(std::string());
  chain.file_bytes = bytes.size();
  const std::string text = sys::lossy_utf8(bytes, sys::Replace::maximal_prefix);

  std::vector<std::string_view> pieces;
  // A final newline starts no further piece: "a\nb\n" and "a\nb" both give two. Only
  // ends_with_newline tells them apart later.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      pieces.push_back(std::string_view(text).substr(start));
      break;
    }
    pieces.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
  // Versions are checked over the whole file before any line is accepted, so a file from a newer
  // program gives one clear error instead of a list of bad records. A piece whose version cannot
  // be read passes here and is left for accept to judge.
  if (newest) {
    for (std::string_view piece : pieces)
      if (auto v = version_of(without_cr(piece)); v && *v > *newest)
        return std::unexpected(
            JournalError::invalid("This journal was written by a newer Quorvel. Update Quorvel to read it."));
  }
  chain.ends_with_newline = bytes.empty() || bytes.back() == '\n';

  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = without_cr(pieces[i]);
    // Blank lines are neither counted nor hashed, so they cause no gap and no break.
    if (piece.empty()) continue;
    std::expected<Position, std::string> at = piece.size() > line_cap_
                                                  ? std::unexpected(std::string("the line is too long"))
                                                  : accept(piece);
    if (!at) {
      // A refused last piece without its newline is taken for an interrupted append. It is
      // recorded as torn_at, not as a problem, and the next append cuts it off. A refused piece
      // anywhere else is damage and stays in the file.
      const bool partial_last = i + 1 == pieces.size() && !chain.ends_with_newline;
      if (partial_last) {
        // The offset is searched in the raw bytes because replacing invalid UTF-8 can change the
        // length of text. For the bytes "ab\ncd" the feed is at 2, so torn_at is 3; with no feed
        // at all the whole file is torn.
        const std::size_t feed = bytes.rfind('\n');
        chain.torn_at = feed == std::string::npos ? 0 : feed + 1;
      } else {
        chain.problems.push_back({std::nullopt, std::move(at.error()), ChainProblemKind::BadRecord});
      }
      continue;
    }
    follow_line(chain, at->seq, at->prev, chain::sha(piece), genesis_);
  }
  // A missing anchor is a problem only when lines were accepted: a chain that has not been written
  // yet has no anchor either.
  if (!anchor_path_) return {};
  auto anchor = read_anchor_file(*anchor_path_);
  if (!anchor) {
    chain.problems.push_back({std::nullopt, std::move(anchor.error()), ChainProblemKind::Anchor});
  } else if (*anchor) {
    compare_with_anchor(chain, std::move(**anchor));
  } else if (!chain.seqs.empty()) {
    chain.problems.push_back({std::nullopt, "the anchor is missing while the file has lines", ChainProblemKind::Anchor});
  }
  return {};
}

void follow_line(ChainState& chain, std::uint64_t seq, std::string_view prev, std::string hash,
                 std::string_view genesis) {
  const std::uint64_t expected = chain.seqs.empty() ? 1 : plus_one(chain.seqs.back());
  const std::string_view running = chain.hashes.empty() ? genesis : std::string_view(chain.hashes.back());
  if (seq != expected)
    chain.problems.push_back(
        {seq, "seq " + std::to_string(seq) + " where " + std::to_string(expected) + " was expected",
         ChainProblemKind::SeqGap});
  if (prev != running)
    chain.problems.push_back({seq, "prev is not the hash of the line before", ChainProblemKind::ChainBreak});
  chain.hashes.push_back(std::move(hash));
  chain.seqs.push_back(seq);
}

std::expected<std::optional<Anchor>, std::string> read_anchor_file(const fs::path& path) {
  auto read = chain::read_capped(path, kAnchorCap);
  if (!read) return std::unexpected(read.error().display());
  if (!*read) return std::optional<Anchor>();
  if (tampered(path)) return std::unexpected(std::string("the anchor is owned by another user or writable by others"));
  auto anchor = parse_anchor(**read);
  // Version 1 is the only one let through, which allows readable_anchor to use v to tell a usable
  // anchor from the empty default.
  if (!anchor || anchor->v != 1) return std::unexpected(std::string("the anchor cannot be read"));
  return anchor;
}

void compare_with_anchor(ChainState& chain, Anchor anchor) {
  if (anchor.broken) chain.problems.push_back({std::nullopt, *anchor.broken, ChainProblemKind::EditedBefore});
  auto has_line = [&chain](std::uint64_t seq, std::string_view hash) {
    std::size_t i = 0;
    while (i < chain.seqs.size() && chain.seqs[i] != seq) ++i;
    return i < chain.seqs.size() && chain.hashes[i] == hash;
  };
  const std::uint64_t last = chain.seqs.empty() ? 0 : chain.seqs.back();
  // The end of the file is tested first, so a shortened file is reported as CutTail and not also
  // as HeadMismatch. An anchor at seq 0 has seen no line, so there is no hash to look for.
  if (last < anchor.seq) {
    chain.problems.push_back({anchor.seq,
                              "the file ends at seq " + std::to_string(last) + "; the anchor saw seq " +
                                  std::to_string(anchor.seq),
                              ChainProblemKind::CutTail});
  } else if (anchor.seq != 0 && !has_line(anchor.seq, anchor.head)) {
    chain.problems.push_back(
        {anchor.seq, "the line at the anchor's seq has another hash", ChainProblemKind::HeadMismatch});
  }
  for (std::size_t i = 0; i < chain.seqs.size(); ++i) {
    const std::uint64_t seq = chain.seqs[i];
    if (seq <= anchor.seq) continue;
    const bool pending = anchor.pending && anchor.pending->seq == seq && anchor.pending->head == chain.hashes[i];
    if (!pending)
      chain.problems.push_back({seq, "a line past the anchor that Quorvel did not write", ChainProblemKind::Unanchored});
  }
  chain.anchor = std::move(anchor);
}

Anchor pending_anchor(const ChainState& chain, std::uint64_t seq, std::string head, Pending next) {
  Anchor anchor = chain.anchor;
  anchor.v = 1;
  // The anchor is about to move to the current end of the file, after which a cut tail or a
  // changed head would no longer show. The first problem is therefore noted in broken, which later
  // reads report as EditedBefore. An older note is kept.
  if (!anchor.broken && !chain.problems.empty())
    anchor.broken = std::string(kind_name(chain.problems.front().kind)) + ": " + chain.problems.front().detail;
  anchor.seq = seq;
  anchor.head = std::move(head);
  anchor.pending = std::move(next);
  return anchor;
}

void settle(Anchor& anchor) {
  if (!anchor.pending) return;
  anchor.seq = anchor.pending->seq;
  anchor.head = std::move(anchor.pending->head);
  anchor.pending.reset();
}

std::expected<void, JournalError> write_anchor_file(const fs::path& path, const Anchor& anchor,
                                                    sys::FolderSync folder_sync) {
  if (path.has_parent_path())
    if (auto made = chain::make_private_folders(path.parent_path()); !made) return made;
  return chain::atomic_write(path, anchor_text(anchor), chain::kPrivateFile, folder_sync);
}

ChainFile::Position ChainFile::next_position(const ChainState& chain) const {
  if (chain.seqs.empty()) return {1, genesis_};
  return {plus_one(chain.seqs.back()), chain.hashes.back()};
}

std::expected<void, JournalError> ChainFile::append_bytes(const ChainState& chain, const std::string& line,
                                                          const Position& at, const AnchorEdit& edit) const {
  // The same limit as in read_into, which would refuse a longer line on the next read. A line of
  // exactly the cap passes in both places.
  if (line.size() > line_cap_)
    return std::unexpected(JournalError::too_large("a line of " + std::to_string(line.size()) +
                                                   " bytes is over the " + std::to_string(line_cap_) +
                                                   " byte cap"));
  // A complete last line that merely lacks its newline is kept, and the feed is supplied before
  // the new line. A torn tail needs none, because the cut leaves the file empty or ending in a
  // newline.
  const bool feed_first = !chain.torn_at && !chain.ends_with_newline;
  const std::uint64_t kept = chain.torn_at.value_or(chain.file_bytes);
  // Counts the size after any cut: 100 bytes kept, a missing feed and a line of 50 give 100 + 1 +
  // 50 + 1 = 152.
  const std::uint64_t grown = kept + (feed_first ? 1 : 0) + line.size() + 1;
  if (grown > file_cap_)
    return std::unexpected(JournalError::too_large("a line of " + std::to_string(line.size()) + " bytes would take " +
                                                   display::path_text(path_) + " past its cap of " +
                                                   std::to_string(file_cap_) + " bytes"));
  // The hash leaves out the newline, as the read does, so the two agree.
  const std::string hash = chain::sha(line);

  // For the first line this puts the anchor at seq 0 with the genesis link as head. It is stored
  // before the chain file is touched, so a failure here leaves the chain as it was; written the
  // other way round, a stop after the line would leave it unanchored.
  Anchor anchor = pending_anchor(chain, at.seq - 1, at.prev, Pending{at.seq, hash});
  if (edit) edit(anchor);
  if (auto written = write_anchor(anchor); !written) return written;

  auto opened = chain::open_regular(path_, chain::OpenMode::AppendCreate, true, chain::kPrivateFile);
  if (!opened) return std::unexpected(opened.error());
  const int fd = (*opened)->get();
  // The cut comes before the write, otherwise the new line would be joined to the torn piece and
  // both would be unreadable.
  if (chain.torn_at)
    if (auto cut = sys::os().truncate(fd, static_cast<off_t>(*chain.torn_at)); !cut)
      return std::unexpected(JournalError::io(cut.error()));
  std::string buffer;
  buffer.reserve(line.size() + 2);
  if (feed_first) buffer += '\n';
  buffer += line;
  buffer += '\n';
  if (auto wrote = chain::write_all(fd, buffer); !wrote) return wrote;
  // The line has to be durable before the anchor is settled, or a crash could leave an anchor that
  // names a line the file has lost.
  if (auto synced = chain::sync_fd(fd); !synced) return synced;
  // A chain file made by this append needs its folder entry made durable too.
  if (chain.file_bytes == 0)
    if (auto synced = chain::sync_folder(path_.has_parent_path() ? path_.parent_path() : fs::path(".")); !synced)
      return synced;

  settle(anchor);
  (void)write_anchor(anchor);  // a lost settle is read back through `pending`
  return {};
}

std::expected<void, JournalError> ChainFile::write_anchor(const Anchor& anchor) const {
  if (!anchor_path_) return {};
  return write_anchor_file(*anchor_path_, anchor);
}

Anchor ChainFile::readable_anchor(const ChainState& chain) const {
  Anchor anchor = chain.anchor;
  // Version 0 means the read found no usable anchor. The substitute names the last accepted line,
  // or seq 0 and the genesis link for an empty chain, and carries version 1 so that
  // read_anchor_file will accept it.
  if (anchor.v == 1) return anchor;
  anchor.v = 1;
  anchor.seq = chain.seqs.empty() ? 0 : chain.seqs.back();
  anchor.head = chain.hashes.empty() ? genesis_ : chain.hashes.back();
  anchor.pending.reset();
  return anchor;
}

Lease Lease::current() { return {static_cast<std::uint32_t>(::getpid()), 0}; }

json::Value Lease::to_json() const { return json::Object{{"pid", pid}, {"start", start}}; }

std::string Lease::serialize() const { return compact(to_json()); }

std::uint64_t now_ns() {
  const auto since = sys::os().wall_clock().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace qv::shots
