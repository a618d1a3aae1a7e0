#include "qv-journal/journal/kept_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "qv-journal/store/byte_digests.h"
#include "qv-journal/store/chain_files.h"
#include "qv-sys/file_stamp.h"
#include "qv-sys/os.h"

namespace qv::chain {

namespace {

// The journals kept at once: the open project's, and one more for a project
// opened after it. A kept scan holds every run of its journal in memory.
constexpr std::size_t kKeptJournals = 2;

}  // namespace

struct Kept {
  std::string path;
  std::mutex in_use;
  // What the scan was made of; usable is false until a scan made in pieces
  // is kept, and after any failure.
  bool usable = false;
  Scan scan;
  std::size_t text_problems = 0;  // the scan's own; holders add after them
  std::uint64_t lines = 0;        // followed, to go on from
  bool resumable = false;         // the bytes end with a line feed
  ByteDigests bytes;
  std::optional<sys::FileStamp> stamp;  // stands for the bytes (settled, or after the engine's own append)
  std::optional<sys::FileStamp> seen;   // the file's stamp when the bytes were last proven
};

namespace {

std::mutex g_kept_lock;
std::vector<std::shared_ptr<Kept>> g_kept;  // the most recently held first

std::shared_ptr<Kept> kept_for(const std::filesystem::path& file) {
  std::lock_guard hold(g_kept_lock);
  const std::string path = file.string();
  auto at = std::find_if(g_kept.begin(), g_kept.end(), [&](const auto& k) { return k->path == path; });
  std::shared_ptr<Kept> kept;
  if (at != g_kept.end()) {
    kept = *at;
    g_kept.erase(at);
  } else {
    kept = std::make_shared<Kept>();
    kept->path = path;
  }
  g_kept.insert(g_kept.begin(), kept);
  // A journal another caller still holds lives on with that caller.
  if (g_kept.size() > kKeptJournals) g_kept.pop_back();
  return kept;
}

// A scan of the file from its first byte.
std::expected<void, JournalError> scan_from_start(Kept& k, int fd) {
  k.usable = false;
  PieceScan pieces(ScanDepth::views);
  ByteDigests bytes;
  auto read = add_file(fd, 0, kJournalCap, kPieceBytes, pieces, &bytes);
  if (!read) return std::unexpected(read.error());
  if (!read->whole) {
    // Scanned whole, as a fresh scan words what it finds there.
    auto whole = scan_file(k.path, false, ScanDepth::views);
    if (!whole) return std::unexpected(whole.error());
    k.scan = std::move(*whole);
    return {};
  }
  k.lines = pieces.lines();
  k.scan = std::move(pieces).finish(read->ends_with_newline);
  k.resumable = read->ends_with_newline;
  k.bytes = std::move(bytes);
  k.usable = true;
  return {};
}

// The lines added after the kept bytes, scanned on from where the scan
// stopped.
std::expected<void, JournalError> scan_on(Kept& k, int fd) {
  k.usable = false;
  PieceScan pieces(std::move(k.scan), k.lines);
  auto read = add_file(fd, k.bytes.size(), kJournalCap, kPieceBytes, pieces, &k.bytes);
  if (!read) return std::unexpected(read.error());
  if (!read->whole) return scan_from_start(k, fd);
  k.lines = pieces.lines();
  k.scan = std::move(pieces).finish(read->ends_with_newline);
  k.resumable = read->ends_with_newline;
  k.usable = true;
  return {};
}

std::expected<void, JournalError> bring_up_to_date(Kept& k) {
  const auto looked = sys::os().wall_clock();
  auto opened = open_regular(k.path, OpenMode::Read, false);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) {
    k.usable = false;
    k.scan = PieceScan(ScanDepth::views).finish(true);
    return {};
  }
  const int fd = (*opened)->get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(JournalError::io(errno));
  const sys::FileStamp before = sys::FileStamp::of(st);
  if (k.usable && k.stamp == before) {
    k.seen = before;
    return {};
  }

  k.stamp.reset();
  k.seen.reset();
  const bool same_start = k.usable && k.bytes.size() <= before.size && k.bytes.begins(fd);
  std::expected<void, JournalError> done;
  if (!same_start) done = scan_from_start(k, fd);
  else if (k.bytes.size() < before.size) done = k.resumable ? scan_on(k, fd) : scan_from_start(k, fd);
  if (!done) return done;

  // The stamp stands for the bytes only when nothing changed while they
  // were read.
  if (k.usable && ::fstat(fd, &st) == 0 && sys::FileStamp::of(st) == before) {
    k.seen = before;
    if (before.settled_before(looked)) k.stamp = before;
  }
  return {};
}

}  // namespace

KeptScan::KeptScan(std::shared_ptr<Kept> kept, std::unique_lock<std::mutex> hold)
    : kept_(std::move(kept)), hold_(std::move(hold)) {}

KeptScan::KeptScan(KeptScan&&) noexcept = default;

KeptScan::~KeptScan() {
  if (kept_ && hold_.owns_lock()) kept_->scan.problems.resize(std::min(kept_->scan.problems.size(), kept_->text_problems));
}

KeptScan KeptScan::hold(const std::filesystem::path& file) {
  auto kept = kept_for(file);
  std::unique_lock hold(kept->in_use);
  return KeptScan(std::move(kept), std::move(hold));
}

std::optional<KeptScan> KeptScan::try_hold(const std::filesystem::path& file) {
  auto kept = kept_for(file);
  std::unique_lock hold(kept->in_use, std::try_to_lock);
  if (!hold.owns_lock()) return std::nullopt;
  return KeptScan(std::move(kept), std::move(hold));
}

std::expected<void, JournalError> KeptScan::refresh() {
  Kept& k = *kept_;
  k.scan.problems.resize(std::min(k.scan.problems.size(), k.text_problems));
  if (auto done = bring_up_to_date(k); !done) {
    k.usable = false;
    k.stamp.reset();
    k.seen.reset();
    k.scan = Scan();
    k.text_problems = 0;
    return std::unexpected(done.error());
  }
  // What the journal settled on the scan last time is its own to settle again.
  Scan& scan = k.scan;
  k.text_problems = scan.problems.size();
  scan.anchor.reset();
  scan.ident = Ident{};
  scan.trial_floor = 0;
  scan.account_trials = 0;
  scan.ledger_damage = LedgerDamage{};
  scan.ledger_gaps = 0;
  scan.has_anchor_dir = false;
  return {};
}

Scan& KeptScan::scan() const { return kept_->scan; }

std::optional<sys::FileStamp> KeptScan::seen() const { return kept_->usable ? kept_->seen : std::nullopt; }

void KeptScan::appended(const sys::FileStamp& before, std::string_view text,
                        const std::optional<sys::FileStamp>& after) {
  Kept& k = *kept_;
  k.scan.problems.resize(std::min(k.scan.problems.size(), k.text_problems));
  const bool ours = after && k.usable && k.resumable && k.seen == before && before.size == k.bytes.size() &&
                    after->device == before.device && after->inode == before.inode &&
                    after->size == before.size + text.size() && after->size <= kJournalCap;
  k.stamp.reset();
  k.seen.reset();
  if (!ours) return;
  k.usable = false;
  PieceScan pieces(std::move(k.scan), k.lines);
  auto added = pieces.add(text);
  const bool whole = added && *added;
  const std::uint64_t lines = pieces.lines();
  Scan scan = std::move(pieces).finish(true);
  if (!whole) {
    k.scan = Scan();
    return;
  }
  k.scan = std::move(scan);
  k.bytes.add(text);
  k.lines = lines;
  k.resumable = text.ends_with('\n');
  k.text_problems = k.scan.problems.size();
  k.usable = k.resumable;
  if (k.usable) k.stamp = k.seen = *after;
}

bool KeptScan::warm() const { return kept_->usable; }

}  // namespace qv::chain
