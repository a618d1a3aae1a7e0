/*
 * Appends runs to a project's hash-chained journal and gives readers and writers their locks and
 * scans. A run is first checked and its returns file written by ready_run, outside the lock;
 * append_all then takes the exclusive lock, scans, builds each line on the one before and hands
 * them to commit_lines. That writes a pending anchor, then the synced lines, then the settled
 * anchor, and this order lets a later scan tell an interrupted write from a foreign one. Scans
 * pass through settle, which gives them the journal's counts and runs the anchor step.
 */
#include "qv-journal/journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/display.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-journal/store/lock_poll.h"
#include "qv-json/pyjson_writer.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/os.h"
#include "qv-sys/parallel.h"

namespace qv {

namespace fs = std::filesystem;
using pyjson::PyJson;

namespace {

// Counts code points by skipping continuation bytes, those of the form 10xxxxxx: a letter stored
// as C3 A9 counts as 1. It does not check that the text is valid UTF-8.
std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A param's own value is depth 1, and a scalar takes a level too: a number inside 99 arrays sits
// at depth 100 and passes, inside 100 arrays it is refused. The recursion stops at the first level
// past the limit, so it must run before anything that walks the params without one.
bool too_deep(const PyJson& v, int depth) {
  if (depth > kMaxParamDepth) return true;
  if (v.kind() == PyJson::Kind::Array) {
    for (const auto& item : v.as_array())
      if (too_deep(item, depth + 1)) return true;
  } else if (v.kind() == PyJson::Kind::Object) {
    for (const auto& [k, item] : v.as_object())
      if (too_deep(item, depth + 1)) return true;
  }
  return false;
}

// Brings every integer text to its canonical form; the bad text otherwise.
std::optional<std::string> canonical_ints(PyJson& v) {
  switch (v.kind()) {
    case PyJson::Kind::Int: {
      std::string_view t = v.int_text();
      const bool negative = t.starts_with('-');
      std::string_view digits = negative ? t.substr(1) : t;
      // A lone minus sign, a plus sign or a blank makes the text bad; the caller quotes it in its
      // error.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::string(t);
      const auto lead = digits.find_first_not_of('0');
      // Text of zeros alone has no leading digit to keep and becomes 0. So -007 becomes -7, while
      // -0 becomes 0 because the sign is put back on other numbers only.
      std::string out = lead == std::string_view::npos ? "0" : std::string(digits.substr(lead));
      if (negative && out != "0") out.insert(out.begin(), '-');
      v = PyJson::integer_text(std::move(out));
      return std::nullopt;
    }
    case PyJson::Kind::Array:
      for (auto& item : v.as_array())
        if (auto bad = canonical_ints(item)) return bad;
      return std::nullopt;
    case PyJson::Kind::Object:
      for (auto& [k, item] : v.as_object())
        if (auto bad = canonical_ints(item)) return bad;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::string py_quoted(std::string_view text) {
  std::string out;
  pyjson::write_str(out, text);
  return out;
}

// The data an anchor names: what it named, the scan's and the run's, the
// first kAnchorData in byte order.
std::vector<std::string> anchored_data(const chain::Anchor* anchor, const std::set<std::string>& scanned,
                                       const std::optional<std::string>& run) {
  std::set<std::string> all = scanned;
  if (anchor) all.insert(anchor->data.begin(), anchor->data.end());
  if (run) all.insert(*run);
  std::vector<std::string> out;
  // The set drops duplicates and sorts, so the cap cuts by byte order and not by age: a new name
  // that sorts early can push out one the anchor held before.
  for (auto it = all.begin(); it != all.end() && out.size() < chain::kAnchorData; ++it) out.push_back(*it);
  return out;
}

}  // namespace

double journal::wall_clock_seconds() {
  const auto since = sys::os().wall_clock().time_since_epoch();
  const double s = std::chrono::duration<double>(since).count();
  // A clock set before the epoch gives 0, not a negative time.
  return s > 0 ? s : 0.0;
}

Journal::Journal(fs::path root, std::optional<fs::path> anchors)
    : root_(std::move(root)), folder_(root_ / ".quorvel" / "journal"), anchors_(std::move(anchors)) {}

std::expected<void, JournalError> Journal::check_paths(bool make) const {
  // The folders are listed from the outside in, because mkdir makes one level at a time and each
  // must be checked before something is made inside it. Without make, a folder that does not exist
  // is passed over.
  for (const fs::path& folder : {folder_.parent_path(), folder_, returns_folder()}) {
    auto exists = chain::refuse_symlink(folder);
    if (!exists) return std::unexpected(exists.error());
    if (*exists || !make) continue;
    if (::mkdir(folder.c_str(), 0777) != 0) {
      // EEXIST means another process made the name after the check above, so it is checked again:
      // it could be a link.
      if (errno != EEXIST) return std::unexpected(JournalError::io(errno));
      if (auto again = chain::refuse_symlink(folder); !again) return std::unexpected(again.error());
    } else if (auto synced = chain::sync_folder(folder.parent_path()); !synced) {
      // A new folder's name must outlast a crash as the files put in it do.
      return std::unexpected(synced.error());
    }
  }
  for (const fs::path& file : {file(), id_file()})
    if (auto link = chain::refuse_symlink(file); !link) return std::unexpected(link.error());
  return {};
}

// Takes the parent folder's lock, then the journal folder's, and lets the parent go once the inner
// one is held. One deadline covers both waits and all the retries, so a caller waits about
// lock_timeout in total, not per lock.
std::expected<std::optional<sys::Fd>, JournalError> Journal::lock(bool exclusive) const {
  const auto deadline = sys::os().monotonic_clock() + lock_timeout;
  const fs::path parent = folder_.parent_path();
  for (;;) {
    auto outer = chain::open_lock(parent);
    if (!outer) return std::unexpected(outer.error());
    if (*outer)
      if (auto held = ledger::poll_lock_file((*outer)->get(), exclusive, deadline, parent, lock_timeout); !held)
        return std::unexpected(held.error());
    auto inner = chain::open_lock(folder_);
    if (!inner) return std::unexpected(inner.error());
    if (!*inner) {
      // A reader makes no folders, so it gets an empty optional here, which is not an error. A
      // writer makes them and starts over, so that both locks are taken in order on what is now
      // there.
      if (!exclusive) return std::optional<sys::Fd>();
      if (auto made = check_paths(true); !made) return std::unexpected(made.error());
      continue;
    }
    if (auto held = ledger::poll_lock_file((*inner)->get(), exclusive, deadline, folder_, lock_timeout); !held)
      return std::unexpected(held.error());
    outer->reset();
    // The folder may have been replaced during the wait. A lock on the old one would not shut out
    // a process that opens the new one, so the descriptor is compared with the path once the lock
    // is held.
    if (chain::still_there(**inner, folder_)) return std::move(*inner);
    inner->reset();
    if (sys::os().monotonic_clock() >= deadline)
      return std::unexpected(JournalError::busy(fmt::format("{} kept being replaced for {}", display::path_text(folder_),
                                                            display::duration_text(lock_timeout))));
    if (exclusive)
      if (auto made = check_paths(true); !made) return std::unexpected(made.error());
  }
}

std::expected<chain::Scan, JournalError> Journal::scan(bool strict_utf8, chain::ScanDepth depth) const {
  auto scanned = chain::scan_file(file(), strict_utf8, depth);
  if (!scanned) return scanned;
  if (auto settled = settle(*scanned); !settled) return std::unexpected(settled.error());
  return scanned;
}

std::expected<Journal::LockedScan, JournalError> Journal::locked_scan() const {
  // A kept scan is taken only when it holds the journal already and no
  // reader has it: a reader may be waiting for the lock this writer holds,
  // and a journal's first scan for an append alone is kept small.
  LockedScan out;
  // A scan that is held but not warm is let go at the end of this if, before the fresh scan below
  // starts.
  if (auto kept = chain::KeptScan::try_hold(file()); kept && kept->warm()) {
    if (auto fresh = kept->refresh(); !fresh) return std::unexpected(fresh.error());
    if (auto settled = settle(kept->scan()); !settled) return std::unexpected(settled.error());
    out.kept.emplace(std::move(*kept));
    return out;
  }
  auto scanned = scan(false, chain::ScanDepth::chain);
  if (!scanned) return std::unexpected(scanned.error());
  out.fresh = std::move(*scanned);
  return out;
}

// A kept scan is settled anew each time it is held, so the counts are assigned, never added to
// what an earlier use left.
std::expected<void, JournalError> Journal::settle(chain::Scan& scan) const {
  scan.trial_floor = trial_floor;
  scan.account_trials = account_trials;
  scan.ledger_damage = ledger_damage;
  scan.ledger_gaps = ledger_gaps;
  scan.has_anchor_dir = anchors_.has_value();
  if (anchors_) return anchor_step(scan);
  return {};
}

std::expected<std::optional<sys::Fd>, JournalError> Journal::read_lock() const {
  if (auto checked = check_paths(false); !checked) return std::unexpected(checked.error());
  struct stat st;
  // lstat does not follow a link, so only a real folder is locked. Without one the reader goes on
  // with an empty optional, which callers must tell from an error.
  if (::lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return lock(false);
  return std::optional<sys::Fd>();
}

std::expected<chain::Scan, JournalError> Journal::read_scan(bool strict_utf8) const {
  // The lock lives as long as held does, so held has to stay in scope until the scan is done.
  auto held = read_lock();
  if (!held) return std::unexpected(held.error());
  return scan(strict_utf8);
}

std::expected<Journal::Held, JournalError> Journal::held_scan(const std::optional<fs::path>& side_folder) const {
  // The kept scan is waited for before the journal's lock is taken, so that
  // a writer never waits behind a reader that waits for it.
  Held out{chain::KeptScan::hold(file()), {}};
  auto held = read_lock();
  if (!held) return std::unexpected(held.error());
  if (auto fresh = out.kept.refresh(); !fresh) return std::unexpected(fresh.error());
  if (auto settled = settle(out.kept.scan()); !settled) return std::unexpected(settled.error());
  // The journal's lock ends when this function returns, while the kept scan goes on in the result.
  // The side file is therefore read here, under the same lock as the journal, so that the two
  // belong together.
  out.side = side_in(side_folder);
  return out;
}

std::expected<chain::Integrity, JournalError> Journal::verify() const {
  auto held = held_scan(std::nullopt);
  if (!held) return std::unexpected(held.error());
  // This runs after the journal's lock is gone but with the kept scan still held, and before
  // integrity(), so that the report can take in what the check finds.
  check_returns(held->kept.scan());
  return held->kept.scan().integrity();
}

// Wraps the line as a list of one and drops the stamps in Written, so a caller of this form has
// nothing to carry a kept scan forward with.
std::expected<void, CommitError> Journal::commit(const chain::Scan& scan, std::uint64_t seq, const std::string& line,
                                                 std::uint64_t trials, std::uint64_t runs,
                                                 const AnchoredRun& run) const {
  const NewLine one{seq, line, run};
  auto written = commit_lines(scan, std::span(&one, 1), trials, runs);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// The caller must hold the exclusive lock, have read scan under it and pass at least one line,
// already linked to the scan's last record. trials and runs are the totals after these lines, not
// what they add.
std::expected<Journal::Written, CommitError> Journal::commit_lines(const chain::Scan& scan,
                                                                   std::span<const NewLine> lines,
                                                                   std::uint64_t trials, std::uint64_t runs) const {
  // may_remain is true when bytes may still be in the file, either because the undo failed or
  // because the folder sync failed after the lines were written. The caller must then keep the
  // returns files those lines name.
  auto fail = [](JournalError e, bool may_remain = false) {
    return std::unexpected(CommitError{std::move(e), may_remain});
  };
  std::vector<std::string> heads;
  heads.reserve(lines.size());
  for (const NewLine& l : lines) heads.push_back(chain::sha(l.text));
  // This refers into heads, so heads is copied into the pending anchor below and must not be moved
  // from or grown.
  const std::string& head = heads.back();
  chain::Anchor anchor;
  if (anchors_) {
    std::string id;
    if (scan.ident.id) {
      id = *scan.ident.id;
    } else {
      auto fresh = chain::random_id();
      if (!fresh) return fail(fresh.error());
      id = *fresh;
    }
    const chain::Anchor* before = scan.anchor ? &*scan.anchor : nullptr;
    anchor.id = id;
    anchor.path = scan.ident.path;
    // Until the lines are written, the anchor describes the journal as scanned. For an empty
    // journal and two lines with hashes h0 and h1, genesis is h0, seq 0 and head empty, and
    // pending names h1 with the list h0, h1.
    anchor.genesis = scan.records.empty() ? heads.front() : scan.records.front().hash;
    anchor.seq = scan.records.empty() ? 0 : scan.records.back().seq;
    anchor.head = scan.records.empty() ? "" : scan.records.back().hash;
    // Several records name each of theirs, so that a cut that kept only the
    // first of them is still the engine's own write.
    anchor.pending = chain::Pending{lines.back().seq, head, lines.size() > 1 ? heads : std::vector<std::string>{}};
    // Before the write the anchor still counts what the journal held.
    anchor.runs = before ? before->runs : scan.run_count;
    anchor.trials = scan.counted_trials();
    // The trials counted beyond the keys the scan found: 12 counted with 10 keys gives 2. The
    // subtraction is unsigned and needs the count to be no lower than the number of keys.
    anchor.missing_trials = scan.counted_trials() - scan.trial_keys.size();
    if (before) {
      anchor.edited = before->edited;
      anchor.edited_seq = before->edited_seq;
      anchor.imported = before->imported;
    } else if (scan.run_count != 0) {
      // Runs without an earlier anchor were not written under one, so everything up to the highest
      // number is marked imported. The maximum is taken because a damaged journal may not hold its
      // records in order.
      std::uint64_t highest = 0;
      for (const auto& r : scan.records) highest = std::max(highest, r.seq);
      anchor.imported = highest;
    }
    // The first damage stays: once edited is set it is carried from anchor to anchor, and later
    // problems do not replace it.
    if (!anchor.edited && !scan.problems.empty()) {
      anchor.edited = scan.problems.front().detail;
      anchor.edited_seq = scan.records.empty() ? 0 : scan.records.back().seq;
    }
    if (const std::uint64_t shown = scan.shown().all; shown > 0) anchor.trials_shown = shown;
    anchor.data = anchored_data(before, scan.data, std::nullopt);
    // The pending anchor comes before the first byte of the lines, and a failure here leaves the
    // journal file untouched. The id file follows the anchor, so that a new id is not on disk
    // before the anchor it names.
    if (auto w = write_anchor(anchor); !w) return fail(w.error());
    if (!scan.ident.id || scan.ident.rewrite_id)
      if (auto w = chain::atomic_write(id_file(), id + "\n"); !w) return fail(w.error());
  }

  // Noted before the open below creates the file, because only a new file needs its folder synced.
  auto existed = chain::refuse_symlink(file());
  if (!existed) return fail(existed.error());
  auto opened = chain::open_regular(file(), chain::OpenMode::AppendCreate, true, chain::kSharedFile);
  if (!opened) return fail(opened.error());
  const int fd = (*opened)->get();
  Written out;
  std::string& text = out.text;
  std::size_t total = 1;
  for (const NewLine& l : lines) total += l.text.size() + 1;
  text.reserve(total);
  // A last line that lacks its newline is ended first; otherwise the new line would be glued to it
  // and neither would parse.
  if (!scan.ends_with_newline) text.push_back('\n');
  for (const NewLine& l : lines) {
    text += l.text;
    text.push_back('\n');
  }
  // The stamps around the write are taken as close to it as can be: what
  // changes the file between them is hidden behind the engine's own write.
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(JournalError::io(errno));
  out.before = sys::FileStamp::of(st);
  // The length to cut back to if the write or its sync fails; under the exclusive lock no other
  // engine writer adds to it.
  const off_t size_before = st.st_size;
  auto written = chain::write_all(fd, text);
  // Taken at once, so that another change made while the bytes go to the
  // disk shows as a later stamp.
  std::optional<sys::FileStamp> just_written;
  if (written && ::fstat(fd, &st) == 0) just_written = sys::FileStamp::of(st);
  if (written) written = chain::sync_fd(fd);
  if (!written) {
    // Undo a partial write so that the chain stays whole.
    if (!sys::os().truncate(fd, size_before) || !chain::sync_fd(fd)) return fail(written.error(), true);
    return fail(written.error());
  }
  if (just_written && ::fstat(fd, &st) == 0 && sys::FileStamp::of(st) == *just_written) out.after = just_written;
  // The first line also created the file: its name must be as durable as its bytes.
  if (!*existed)
    if (auto synced = chain::sync_folder(folder_); !synced) return fail(synced.error(), true);

  if (anchors_) {
    anchor.seq = lines.back().seq;
    anchor.head = head;
    anchor.pending.reset();
    anchor.runs = runs;
    // The anchored trial count never falls, even when the caller's total is lower.
    anchor.trials = std::max(trials, anchor.trials);
    // The same difference as before the write, since a new trial raises both sides: 12 and 10
    // become 13 and 11, still 2.
    anchor.missing_trials = scan.counted_trials() - scan.trial_keys.size();
    for (const NewLine& l : lines) {
      if (l.run.shown > anchor.trials_shown.value_or(0)) anchor.trials_shown = l.run.shown;
      if (l.run.data) anchor.data = anchored_data(&anchor, {}, l.run.data);
    }
    // The lines are durable; a stale anchor is the next scan's to judge. A
    // crash may keep the pending anchor instead (its rename is made durable
    // by the next commit's), which names these lines as the engine's.
    if (write_anchor(anchor, sys::FolderSync::by_caller)) {
      (void)write_index("paths", sys::without_sha256_prefix(chain::sha(anchor.path)), anchor.id, true);
      std::string_view g = anchor.genesis;
      while (g.starts_with(sys::kSha256Prefix)) g = sys::without_sha256_prefix(g);
      (void)write_index("genesis", g, anchor.id, false);
    }
  }
  return out;
}

// Does all that needs no lock, and runs for several runs at once, so it must not change shared
// state. Each check comes before the returns file is written as the last step, so a refused run
// leaves no such file behind.
std::expected<Journal::ReadyRun, JournalError> Journal::ready_run(const NewRun& run, double ts,
                                                                  const std::optional<std::string>& by) const {
  if (auto checked = run.returns.check(); !checked) return std::unexpected(checked.error());
  if (run.returns.values.empty() || std::ranges::any_of(run.returns.values, [](double x) { return !std::isfinite(x); }))
    return std::unexpected(JournalError::invalid("returns must be non-empty and finite"));
  if (by && utf8_chars(*by) > kMaxByChars)
    return std::unexpected(JournalError::invalid(fmt::format("by must be at most {} characters", kMaxByChars)));
  for (const auto& [name, value] : run.params)
    if (too_deep(value, 1))
      return std::unexpected(
          JournalError::invalid(fmt::format("params may nest at most {} levels deep", kMaxParamDepth)));
  if (auto twice = chain::duplicate_key(run.params))
    return std::unexpected(JournalError::invalid(fmt::format("the name {} appears twice in params", py_quoted(*twice))));
  pyjson::Object params = run.params;
  // Done before the digest and the record are made from params, so that 007 and 7 are one spelling
  // in both.
  for (auto& [name, value] : params)
    if (auto bad = canonical_ints(value))
      return std::unexpected(
          JournalError::invalid(fmt::format("param {}: {} is not an integer", py_quoted(name), py_quoted(*bad))));

  // The hash is of the series its file will read back as.
  auto stored = run.returns.as_stored();
  if (!stored) return std::unexpected(stored.error());
  auto ret = chain::returns_hash(*stored);
  if (!ret) return std::unexpected(ret.error());
  auto run_id = chain::random_id();
  if (!run_id) return std::unexpected(run_id.error());
  auto metrics = journal::run_metrics(run.returns.values, run.periods_per_year);
  if (!metrics) return std::unexpected(metrics.error());

  ReadyRun out;
  JournalEntry& entry = out.entry;
  entry.run_id = *run_id;
  out.run_id = *run_id;
  entry.ts = ts;
  entry.file = run.file;
  entry.code_hash = chain::sha(run.code);
  entry.structure_hash = run.structure_hash;
  entry.params = std::move(params);
  entry.data_fingerprint = run.data_fingerprint;
  entry.periods_per_year = run.periods_per_year;
  entry.n_obs = run.returns.values.size();
  entry.metrics = std::move(*metrics);
  // Time, file name and periods_per_year are not part of the digest: the same code, params, data
  // and returns under a new file name are the same trial again.
  out.trial_id = chain::trial_digest(entry.code_hash, entry.params, entry.data_fingerprint, *ret);
  out.trial = chain::digest_str(out.trial_id);

  out.record = entry.to_items();
  out.trailing.emplace_back("ret", PyJson::str(*ret));
  out.trailing.emplace_back("trial", PyJson::str(out.trial));
  if (by) out.trailing.emplace_back("by", PyJson::str(*by));
  {
    pyjson::Object all = out.record;
    all.insert(all.end(), out.trailing.begin(), out.trailing.end());
    const std::size_t size = pyjson::dumps_with(PyJson::object(std::move(all)), ",", ":").size();
    // The line is not complete yet: trials_shown, fmt and the chain's links are added under the
    // lock. The 100 bytes held back for them let an oversized run be refused before its file is
    // written; build_line can still refuse it later.
    if (size > chain::kMaxLineBytes - 100) return std::unexpected(chain::too_large(size + 100));
  }

  if (auto made = check_paths(true); !made) return std::unexpected(made.error());
  auto returns_path = journal::returns_file(returns_folder(), entry.run_id);
  if (!returns_path) return std::unexpected(returns_path.error());
  // The caller syncs the returns folder once for all the files it wrote.
  if (auto w = stored->write_parquet(*returns_path, sys::FolderSync::by_caller); !w) return std::unexpected(w.error());
  out.returns_path = std::move(*returns_path);
  return out;
}

std::expected<Appended, JournalError> Journal::append(const NewRun& run, const std::optional<std::string>& by) const {
  AppendedAll all = append_all(std::span(&run, 1), by);
  // With one run there is either an error or exactly one entry, so front() exists once the error
  // is ruled out.
  if (all.error) return std::unexpected(std::move(*all.error));
  return std::move(all.appended.front());
}

// Works in three stages: prepare the runs without the lock, write their lines under it, then
// remove the returns files of runs whose lines did not go in. An empty list returns an empty
// result without taking the lock.
AppendedAll Journal::append_all(std::span<const NewRun> runs, const std::optional<std::string>& by,
                                bool floor_follows) const {
  AppendedAll out;
  // The clock is read in run order, so that the lines' times follow their
  // order; the returns files, each written and synced on its own, are
  // written side by side, and their names made durable with one sync.
  std::vector<double> times;
  times.reserve(runs.size());
  for (const NewRun& run : runs) times.push_back(run.ts.value_or(journal::wall_clock_seconds()));
  // Sized in advance so that each worker fills only its own slot and needs no mutex.
  std::vector<std::optional<std::expected<ReadyRun, JournalError>>> prepared(runs.size());
  sys::parallel_for(runs.size(), sys::parallel_workers(),
                    [&](std::size_t i) { prepared[i] = ready_run(runs[i], times[i], by); });
  // A run refused ends the list there, and what was written after it goes.
  std::vector<ReadyRun> ready;
  ready.reserve(runs.size());
  // If the second of three runs is refused, the first goes on, the second's error is reported and
  // the third's returns file is removed, though the third was sound. A failed removal is ignored
  // so that it does not hide that error.
  for (auto& one : prepared) {
    if (out.error) {
      if (*one) {
        std::error_code ec;
        fs::remove((*one)->returns_path, ec);
      }
      continue;
    }
    if (!*one) out.error = std::move(one->error());
    else ready.push_back(std::move(**one));
  }
  if (ready.empty()) return out;
  // The names of the returns files must be durable before a line that refers to them is; after a
  // crash there may be a file without a line, but not a line without its file.
  if (auto synced = chain::sync_folder(returns_folder()); !synced) {
    for (const ReadyRun& r : ready) {
      std::error_code ec;
      fs::remove(r.returns_path, ec);
    }
    out.error = std::move(synced.error());
    return out;
  }

  bool may_remain = false;
  std::optional<JournalError> failed;
  std::size_t built_count = 0;
  // A lambda, so that the lock ends before the clean-up below. scanned is declared after held and
  // so goes first: a kept scan is let go while the journal is still locked.
  auto locked = [&]() -> std::expected<std::vector<Appended>, JournalError> {
    auto held = lock(true);
    if (!held) return std::unexpected(held.error());
    auto scanned = locked_scan();
    if (!scanned) return std::unexpected(scanned.error());
    const chain::Scan& scan = scanned->get();
    // Each line is built on the one before it, as appends one after another
    // would build them: the same links, numbers and counts, and the same
    // trials shown, the floor moving by each run's trial first when the
    // caller says it follows them. A line that would not read back ends the
    // write before it; the lines before it go in.
    std::vector<Appended> made;
    std::vector<NewLine> lines;
    chain::DigestMap<std::pair<std::string, std::uint64_t>> own;  // trial keys of this write: first run, trial number
    std::set<std::string> floor_own;                                // the keys this write added to the floor
    std::uint64_t keys = scan.trial_keys.size();
    std::uint64_t counted = scan.counted_trials();
    std::uint64_t floor = trial_floor;
    std::uint64_t shown_all = scan.shown().all;
    // Empty for the first line, which build_line then links to the scan's own last record.
    std::optional<chain::Record> last;
    for (ReadyRun& r : ready) {
      Appended a;
      // With 5 keys in the journal and new runs X, Y, X, the first X gets trial number 6 and Y
      // gets 7; the second X is a duplicate of the first X's run and has number 6 as well.
      if (auto seen = scan.trial_keys.find(r.trial_id); seen != scan.trial_keys.end()) {
        a.duplicate_of = seen->second.first_run;
        a.trial_no = seen->second.trial_no;
      } else if (auto mine = own.find(r.trial_id); mine != own.end()) {
        a.duplicate_of = mine->second.first;
        a.trial_no = mine->second.second;
      } else {
        a.new_trial = true;
        a.trial_no = keys + 1;
      }
      const std::uint64_t trials = counted + (a.new_trial ? 1 : 0);
      // The binary search relies on floor_keys being sorted. Without them, every key this write
      // has not added itself counts as new to the floor.
      const bool new_to_floor = !floor_own.contains(r.trial) &&
                                (!floor_keys || !std::binary_search(floor_keys->begin(), floor_keys->end(), r.trial));
      const std::uint64_t shown = chain::Scan::shown_by(trials, floor, shown_all, a.new_trial, new_to_floor);
      pyjson::Object with_shown = r.trailing;
      with_shown.emplace_back("trials_shown", PyJson::integer_text(std::to_string(shown)));
      with_shown.emplace_back("fmt", PyJson::from(static_cast<std::int64_t>(chain::kFormat)));
      auto built = scan.build_line(r.record, with_shown, last ? &*last : nullptr);
      if (!built) {
        failed = std::move(built.error());
        break;
      }
      auto back = chain::parse_line(built->second);
      const auto* read = std::get_if<chain::RunLine>(&back);
      // The trial key is worked out again from the parsed entry, which catches a value that
      // changed in writing as well as a line that does not parse. It has to happen before the
      // write, since later lines link to this one.
      if (read == nullptr || read->entry.run_id != r.entry.run_id || read->trial != r.trial ||
          chain::trial_key(read->entry, read->ret) != r.trial || read->shown != shown) {
        failed = JournalError::invalid("this run would not read back from the journal");
        break;
      }
      if (a.new_trial) {
        own.try_emplace(r.trial_id).first->second = {r.entry.run_id, a.trial_no};
        ++keys;
      }
      counted = trials;
      shown_all = std::max(shown_all, shown);
      if (floor_follows && new_to_floor) {
        floor_own.insert(r.trial);
        // Stops at the largest value, where one more would wrap to 0.
        if (floor != std::numeric_limits<std::uint64_t>::max()) ++floor;
      }
      // The hash is of the text without its newline, as commit_lines hashes it for the anchor. It
      // must be taken before the text is moved into lines.
      last = chain::Record{built->first, chain::sha(built->second)};
      a.trials = shown;
      a.trial_key = r.trial;
      a.seq = built->first;
      a.run_no = scan.run_count + made.size() + 1;
      lines.push_back(NewLine{built->first, std::move(built->second), AnchoredRun{shown, r.entry.data_fingerprint}});
      // The entry is given away here, after its fingerprint was copied; the clean-up and error
      // texts below use r.run_id and r.returns_path, which stay.
      a.entry = std::move(r.entry);
      made.push_back(std::move(a));
    }
    built_count = made.size();
    // ready is not empty, so having no line means the first run failed and failed is set.
    if (made.empty()) return std::unexpected(std::move(*failed));
    auto c = commit_lines(scan, lines, counted, scan.run_count + made.size());
    if (!c) {
      may_remain = c.error().may_remain;
      return std::unexpected(c.error().error);
    }
    // The scan is done with: it goes on over the lines written.
    if (scanned->kept) scanned->kept->appended(c->before, c->text, c->after);
    return made;
  }();
  if (locked) {
    out.appended = std::move(*locked);
    if (failed) out.error = std::move(failed);
    // The appended runs are the first ones of ready, in the same order, so their number is the
    // index of the first run left out.
    for (std::size_t i = out.appended.size(); i < ready.size(); ++i) {
      std::error_code ec;
      fs::remove(ready[i].returns_path, ec);
    }
    return out;
  }
  // Lines that may be in the journal keep their returns files, because removing one would leave a
  // line whose returns are gone. Only runs that never got a line lose theirs.
  if (may_remain) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < built_count; ++i) ids.push_back(ready[i].run_id);
    out.error = JournalError::io_text(fmt::format("run {} may be in the journal (the write failed and could not be undone): {}",
                                                  fmt::join(ids, ", "), locked.error().display()));
    for (std::size_t i = built_count; i < ready.size(); ++i) {
      std::error_code ec;
      fs::remove(ready[i].returns_path, ec);
    }
    return out;
  }
  // None of the lines stayed in the journal, so every prepared file goes.
  for (const ReadyRun& r : ready) {
    std::error_code ec;
    fs::remove(r.returns_path, ec);
  }
  out.error = std::move(locked.error());
  return out;
}

}  // namespace qv
