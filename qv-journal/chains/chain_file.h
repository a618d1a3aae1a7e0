// ChainFile: an append-only, hash-chained file of JSON lines with a separate
// lock file and an anchor kept in the per-user anchors folder. Each line
// carries `seq` (from 1) and `prev`, the "sha256:" link to the line before
// (the genesis link for line 1). A read never stops at damage: it hands back
// every good line with the problems found, and the owner decides. Writers:
// lock(true), read_locked, the owner's decisions, append, release. Readers:
// lock(false), read_locked, release, then build their state.
//
// Files the chain makes are owner-only (0600, folders 0700); an anchor owned
// by another user or writable by others is not trusted. An append that would
// take the file past its cap is refused, so a chain never outgrows its reads.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-journal/chains/chain_anchor.h"
#include "qv-journal/store/journal_error.h"
#include "qv-json/value.h"
#include "qv-sys/cancel.h"
#include "qv-sys/fd.h"
#include "qv-sys/os.h"

namespace qv::shots {

namespace fs = std::filesystem;

// The kinds in this order; their names are stored in anchors' broken notes.
enum class ChainProblemKind { ChainBreak, SeqGap, BadRecord, CutTail, HeadMismatch, Unanchored, Anchor, EditedBefore };
std::string_view kind_name(ChainProblemKind kind);

struct ChainProblem {
  std::optional<std::uint64_t> seq;  // none for a piece that is no record
  std::string detail;
  ChainProblemKind kind;
  friend bool operator==(const ChainProblem&, const ChainProblem&) = default;
};

// What a line kind stored in a chain answers: a strict reader, a compact
// writer whose output is the only accepted text, and its own rules (a fixed
// message, or none when the line keeps them).
template <class L>
concept ChainLine = requires(L line, const L& held, std::string_view text) {
  { L::deserialize(text) } -> std::same_as<std::expected<L, std::string>>;
  { held.serialize() } -> std::same_as<std::string>;
  { held.check() } -> std::same_as<std::optional<std::string_view>>;
  { line.seq } -> std::convertible_to<std::uint64_t>;
  { line.prev } -> std::convertible_to<std::string>;
};

// Everything a read finds but the lines themselves.
struct ChainState {
  std::vector<std::string> hashes;  // per accepted line: "sha256:" and the hex SHA-256 of its bytes
  std::vector<std::uint64_t> seqs;  // per accepted line
  std::vector<ChainProblem> problems;
  Anchor anchor;  // the empty anchor when none was usable
  std::optional<std::uint64_t> torn_at;
  bool ends_with_newline = true;
  std::uint64_t file_bytes = 0;
};

template <ChainLine L>
struct Chain : ChainState {
  std::vector<L> lines;
};

// An owner's change to the anchor an append writes before its line.
using AnchorEdit = std::function<void(Anchor&)>;

// The anchor's part of reading and appending, for any hash-chained file
// whose lines carry a seq and a link (the trial ledgers use it too).

// Takes one accepted line into the read: a SeqGap or ChainBreak when it does
// not follow the line accepted before it (the genesis link before the first).
void follow_line(ChainState& chain, std::uint64_t seq, std::string_view prev, std::string hash,
                 std::string_view genesis);

// An anchor file: none when it is missing, else the anchor, or why it
// cannot be used (unreadable, of another version, or owned by another user
// or writable by others).
std::expected<std::optional<Anchor>, std::string> read_anchor_file(const std::filesystem::path& path);

// Measures the accepted lines against a usable anchor, adds what it finds
// (EditedBefore, CutTail, HeadMismatch, Unanchored) and keeps the anchor.
void compare_with_anchor(ChainState& chain, Anchor anchor);

// The anchor an append writes before its bytes land: the read's anchor at
// the line before (seq, head), the line being written pending, and the
// read's first problem noted as broken when nothing was noted yet.
Anchor pending_anchor(const ChainState& chain, std::uint64_t seq, std::string head, Pending next);
// The same anchor once its pending line is written and synced.
void settle(Anchor& anchor);

// Stores an anchor whole, its folder made owner-only when missing; the
// rename is made durable unless the caller says otherwise.
std::expected<void, JournalError> write_anchor_file(const std::filesystem::path& path, const Anchor& anchor,
                                                    sys::FolderSync folder_sync = sys::FolderSync::now);

class ChainFile {
 public:
  ChainFile(fs::path path, fs::path lock_path, std::string_view genesis_tag, std::uint64_t file_cap,
            std::uint64_t line_cap);

  void set_anchor_path(fs::path anchor) { anchor_path_ = std::move(anchor); }
  void set_wait(std::chrono::nanoseconds wait) { wait_ = wait; }

  const fs::path& path() const { return path_; }
  const fs::path& lock_path() const { return lock_path_; }
  const std::string& genesis() const { return genesis_; }
  const std::optional<fs::path>& anchor_path() const { return anchor_path_; }
  std::chrono::nanoseconds wait() const { return wait_; }
  std::uint64_t file_cap() const { return file_cap_; }
  std::uint64_t line_cap() const { return line_cap_; }

  // The open lock file holding the advisory lock (closing it releases it).
  // A reader gets none when the chain's folder or lock file is missing.
  std::expected<std::optional<sys::Fd>, JournalError> lock(bool exclusive,
                                                           const sys::CancelToken& cancel = {}) const;

  template <ChainLine L>
  std::expected<Chain<L>, JournalError> read_locked() const {
    Chain<L> chain;
    auto accept = [&chain](std::string_view piece) -> std::expected<Position, std::string> {
      auto line = L::deserialize(piece);
      if (!line) return std::unexpected(std::move(line.error()));
      if (line->serialize() != piece) return std::unexpected(std::string("the line is not in canonical form"));
      if (auto broken = line->check()) return std::unexpected(std::string(*broken));
      Position at{line->seq, line->prev};
      chain.lines.push_back(std::move(*line));
      return at;
    };
    if (auto read = read_into(chain, accept, newest_version<L>()); !read)
      return std::unexpected(read.error());
    return chain;
  }

  // Appends line after what `chain` (read under the same exclusive lock)
  // holds; its seq and prev are set here. `edit` changes the pending anchor
  // before it is first written.
  template <ChainLine L>
  std::expected<void, JournalError> append(const Chain<L>& chain, L line, const AnchorEdit& edit = {}) const {
    Position at = next_position(chain);
    line.seq = at.seq;
    line.prev = at.prev;
    if (auto broken = line.check()) return std::unexpected(JournalError::invalid(std::string(*broken)));
    return append_bytes(chain, line.serialize(), at, edit);
  }

  // Stores the anchor whole (nothing without an anchor path).
  std::expected<void, JournalError> write_anchor(const Anchor& anchor) const;

  // The chain's anchor, or, when the read found none usable, a readable one
  // that names the last accepted line, so that a note written on it lasts.
  Anchor readable_anchor(const ChainState& chain) const;

 private:
  struct Position {
    std::uint64_t seq;
    std::string prev;
  };
  // Reads one piece as a line: its position when it is accepted (and kept),
  // else the detail of its refusal.
  using Accept = std::function<std::expected<Position, std::string>(std::string_view)>;

  template <class L>
  static std::optional<std::uint64_t> newest_version() {
    if constexpr (requires { L::kNewestVersion; }) return L::kNewestVersion;
    return std::nullopt;
  }

  std::expected<void, JournalError> read_into(ChainState& chain, const Accept& accept,
                                              std::optional<std::uint64_t> newest) const;
  Position next_position(const ChainState& chain) const;
  std::expected<void, JournalError> append_bytes(const ChainState& chain, const std::string& bytes,
                                                 const Position& at, const AnchorEdit& edit) const;

  fs::path path_;
  fs::path lock_path_;
  std::string genesis_;
  std::optional<fs::path> anchor_path_;
  std::chrono::nanoseconds wait_ = std::chrono::seconds(10);
  std::uint64_t file_cap_;
  std::uint64_t line_cap_;
};

// The lease of this process: its id, and a start stamp that is always 0.
struct Lease {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
  static Lease current();
  // {"pid":..,"start":..}: the lease member of a shot line, and the lease
  // file of a run folder.
  std::string serialize() const;
  json::Value to_json() const;
  friend bool operator==(const Lease&, const Lease&) = default;
};

// The wall clock in nanoseconds since the Unix epoch: 0 before 1970, the
// largest u64 past its range.
std::uint64_t now_ns();

}  // namespace qv::shots
