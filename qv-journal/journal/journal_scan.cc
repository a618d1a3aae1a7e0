/*
 * Turns journal text into a Scan in two stages: worker threads parse and hash lines independently,
 * then one thread walks the results in file order to check links, number trials and collect
 * problems. prepare fills a batch's tasks with ReadLines, and follow moves their contents into the
 * Scan, so a batch must be prepared again before it is followed again. add_all alternates two
 * batches, filling one while the other is followed. scan_text handles text held whole and can
 * repeat the scan on repaired text. The counting methods then weigh trial keys, anchor, ledger
 * floor and shown counts against each other for the integrity report.
 */
#include "qv-journal/journal/journal_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <thread>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-journal/journal/written_run.h"
#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_writer.h"
#include "qv-sys/parallel.h"
#include "qv-sys/prefault.h"
#include "qv-sys/utf8.h"

namespace qv::chain {

namespace {

// True for an empty line too, so follow counts neither empty nor whitespace-only lines as torn.
bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

// What a scan needs of one line that does not depend on the lines before it.
struct ReadLine {
  Line parsed;
  Digest digest{};             // chained lines: the line's hash
  std::string hash;            // and its text
  std::optional<Digest> prev;  // and the hash its prev stands for
  Digest trial_key{};          // chained runs: the key their members give
  bool trial_matches = false;  // and whether the line's own key is that one
  // A copy of a run's id for the trial keys and the hash of the id, made
  // here rather than in the sequential part.
  std::string slot_id;
  std::uint64_t id_hash = 0;
};

// Tries the reader for written runs first and falls back to the general parser. Both routes must
// fill the same fields, because follow does not know which one was taken. written is scratch
// storage overwritten from line to line, so two threads must not share one.
ReadLine read_line(std::string_view line, ScanDepth depth, WrittenRun& written) {
  ReadLine out;
  if (read_written_run(line, written)) {
    out.digest = sys::sha256(line);
    out.hash = digest_str(out.digest);
    out.prev = digest_of_text(written.prev);
    out.trial_key = trial_digest(written.code_hash, written.params, written.data_fingerprint, written.ret);
    // A key text that digest_of_text cannot read gives an empty optional, which compares unequal,
    // so it counts as a mismatch rather than an error.
    out.trial_matches = digest_of_text(written.trial) == out.trial_key;
    if (depth == ScanDepth::views) {
      out.parsed = written.run_line();
    } else {
      // A chain scan keeps only the run's id, its link, its data and what
      // it was shown.
      RunLine run;
      run.seq = written.seq;
      run.shown = written.shown;
      if (written.data_fingerprint) run.entry.data_fingerprint = std::string(*written.data_fingerprint);
      out.parsed = std::move(run);
    }
    out.slot_id = written.run_id;
    // The id hash is needed at views depth alone: add_keyed_run returns before it touches the run
    // index at chain depth.
    if (depth == ScanDepth::views) out.id_hash = run_id_hash(written.run_id);
    return out;
  }
  out.parsed = parse_line(line);
  if (const std::string* prev = chained_prev(out.parsed)) {
    // The hash covers the line's bytes as they stand, not the parsed members, so even a change of
    // spacing breaks the link from the next record.
    out.digest = sys::sha256(line);
    out.hash = digest_str(out.digest);
    out.prev = digest_of_text(*prev);
  }
  if (auto* run = std::get_if<RunLine>(&out.parsed)) {
    const JournalEntry& e = run->entry;
    // The key, the match and the id copy are taken from the entry here because the chain-depth
    // branch below empties it.
    out.trial_key = trial_digest(e.code_hash, e.params, e.data_fingerprint, run->ret);
    out.trial_matches = digest_of_text(run->trial) == out.trial_key;
    out.slot_id = e.run_id;
    if (depth == ScanDepth::views) out.id_hash = run_id_hash(e.run_id);
    // A chain scan keeps only the link and the data; the rest is freed
    // here, beside the other readers, rather than in the sequential part.
    if (depth == ScanDepth::chain) {
      std::optional<std::string> data = std::move(run->entry.data_fingerprint);
      run->entry = JournalEntry();
      run->entry.data_fingerprint = std::move(data);
    }
  }
  return out;
}

// Lines are read in tasks of about this many bytes (some 100 lines).
constexpr std::size_t kTaskBytes = std::size_t{64} << 10;
// Tables a scan reserves are mapped in ahead from this size on.
constexpr std::size_t kPrefaultBytes = std::size_t{4} << 20;

// A light verdict never replaces a weighty one: weighty A, light B, weighty C leave A, A, then C
// as the latest. The stored index is that of the newest record, so the verdict's own record must
// already be in records. v is moved last because the lines before it still read it.
void add_verdict(Scan& scan, StoredVerdict v) {
  const bool heavy = weighty(v);
  if (!scan.latest_verdict || !scan.latest_verdict->weighty || heavy)
    scan.latest_verdict = LatestVerdict{v.run_id, heavy};
  scan.verdict_logs[v.run_id].push(v);
  scan.verdicts.emplace_back(scan.records.size() - 1, std::move(v));
}

}  // namespace

std::string_view wire_name(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::ChainBreak: return "chain_break";
    case ProblemKind::SeqGap: return "seq_gap";
    case ProblemKind::BadRecord: return "bad_record";
    case ProblemKind::ForeignLine: return "foreign_line";
    case ProblemKind::BehindAnchor: return "behind_anchor";
    case ProblemKind::HeadMismatch: return "head_mismatch";
    case ProblemKind::Unanchored: return "unanchored";
    case ProblemKind::IdChanged: return "id_changed";
    case ProblemKind::EditedBefore: return "edited_before";
    case ProblemKind::ReturnsChanged: return "returns_changed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "bad_record";
}

// std::hash promises equal results only within one execution of the program, so this value belongs
// in memory and must not be written to a file. Different ids may share a hash, which is why the
// index insert also compares the ids themselves.
std::uint64_t run_id_hash(std::string_view run_id) { return std::hash<std::string_view>{}(run_id); }

bool weighty(const StoredVerdict& v) { return !v.failed.empty() || v.covered; }

// The first verdict is kept whatever its weight. After that a weighty one replaces the latest, and
// a light one does so only if the latest is light. lines counts the displaced ones as well.
void VerdictLog::push(StoredVerdict v) {
  ++lines;
  if (lines == 1 || !weighty(latest) || weighty(v)) latest = std::move(v);
}

json::Value Integrity::to_json() const {
  json::Array list;
  list.reserve(problems.size());
  for (const auto& p : problems) {
    json::Object item;
    item.push_back("kind", json::Value(wire_name(p.kind)));
    // A problem of the whole journal has no line number; the member is still written, with a
    // default Value in its place.
    item.push_back("line", p.line ? json::Value(*p.line) : json::Value());
    item.push_back("detail", json::Value(p.detail));
    list.emplace_back(std::move(item));
  }
  json::Object out;
  out.push_back("ok", json::Value(ok));
  out.push_back("records", json::Value(records));
  out.push_back("torn_lines", json::Value(torn_lines));
  out.push_back("problems", json::Value(std::move(list)));
  out.push_back("message", message ? json::Value(*message) : json::Value());
  return out;
}

void Scan::add_run(JournalEntry entry, bool chained, std::optional<std::uint64_t> seq, std::optional<std::string> by,
                   std::optional<std::string> ret) {
  // The key, the id copy and the hash are made while entry is intact, since the call below moves
  // it away. No shown count is passed, so runs added this way never create a rise.
  const Digest key = trial_digest(entry.code_hash, entry.params, entry.data_fingerprint, ret);
  std::string slot_id = entry.run_id;
  const std::uint64_t id_hash = run_id_hash(entry.run_id);
  add_keyed_run(key, std::move(slot_id), id_hash, std::move(entry), chained, seq, std::move(by), std::move(ret));
}

void Scan::add_keyed_run(const Digest& key, std::string slot_id, std::uint64_t id_hash, JournalEntry&& entry,
                         bool chained, std::optional<std::uint64_t> seq, std::optional<std::string>&& by,
                         std::optional<std::string>&& ret, std::optional<std::uint64_t> shown) {
  // try_emplace has already grown the map when size() is read, so the first key gets trial number
  // 1. A known key keeps its number and first run: keys A, B, A give trials 1, 2, 1, and the third
  // run becomes a duplicate of the first.
  auto [slot, fresh] = trial_keys.try_emplace(key);
  if (fresh) slot->second = TrialSlot{trial_keys.size(), std::move(slot_id)};
  ++run_count;
  if (entry.data_fingerprint) data.insert(*entry.data_fingerprint);
  // A rise is stored only when shown exceeds the largest so far, so trials grow strictly along the
  // list and its last element holds the maximum.
  if (shown && chained && seq && (shown_rises.empty() || *shown > shown_rises.back().trials)) {
    // The min keeps the subtraction from wrapping. With 5 keys, this run's included, shown 12
    // gives 7 beyond and shown 3 gives 0.
    const std::uint64_t beyond = *shown - std::min<std::uint64_t>(*shown, trial_keys.size());
    // Seqs can run backwards in a damaged journal. The flag tells shown() that its binary search
    // by seq would then be wrong.
    if (!shown_rises.empty() && *seq <= shown_rises.back().seq) rises_in_seq_order = false;
    shown_rises.push_back(
        {*seq, *shown, beyond, shown_rises.empty() ? beyond : std::max(beyond, shown_rises.back().beyond_so_far)});
  }
  // Chain depth has what it needs by now: the keys, the run count, the data and the rises.
  if (depth == ScanDepth::chain) return;
  // The index must be inserted before the run is appended: runs.size() is then the position the
  // run will take, and entry still owns the id the comparison reads.
  run_index.insert(id_hash, static_cast<std::uint32_t>(runs.size()),
                   [&](std::uint32_t i) { return runs[i].entry.run_id == entry.run_id; });
  // Built in place from its parts: a run is large, and the scan moves it
  // only once.
  runs.emplace_back(chained ? seq : std::nullopt, std::move(entry), std::move(by),
                    fresh ? std::nullopt : std::optional<std::string>(slot->second.first_run), std::move(ret),
                    runs.size() + 1, slot->second.trial_no);
}

// Leaves the scan unchanged, so a caller writing several lines passes the record of the line just
// built as last. After a record with seq 7 the new line carries seq 8 and that record's hash; with
// no record at all it carries seq 1 and the genesis.
std::expected<std::pair<std::uint64_t, std::string>, JournalError> Scan::build_line(
    const pyjson::Object& leading, const pyjson::Object& trailing, const Record* last) const {
  std::uint64_t seq = 1;
  std::string prev;
  if (!last && !records.empty()) last = &records.back();
  if (last) {
    // Adding one to the largest seq would wrap to 0, so the chain ends here with an error.
    if (last->seq == kMaxSeq)
      return std::unexpected(JournalError::invalid(
          "the journal's seq is exhausted (a record claims seq 18446744073709551615)"));
    seq = last->seq + 1;
    prev = last->hash;
  } else {
    prev = genesis();
  }
  pyjson::Object members;
  members.reserve(leading.size() + trailing.size() + 2);
  members.insert(members.end(), leading.begin(), leading.end());
  members.emplace_back("seq", pyjson::PyJson::integer_text(std::to_string(seq)));
  members.insert(members.end(), trailing.begin(), trailing.end());
  members.emplace_back("prev", pyjson::PyJson::str(std::move(prev)));
  std::string line;
  // The member order and the separators without spaces are part of the bytes that get hashed, so
  // changing either changes the hash of the line.
  pyjson::write_value(line, pyjson::PyJson::object(std::move(members)), ",", ":");
  if (line.size() > kMaxLineBytes) return std::unexpected(too_large(line.size()));
  return std::pair{seq, std::move(line)};
}

// With 10 keys, 2 missing trials and an anchor count of 11, the result is 12. For a copy the
// missing trials are not added, and the same numbers give 11.
std::uint64_t Scan::counted_trials() const {
  const std::uint64_t k = trial_keys.size();
  if (!anchor) return k;
  if (ident.copy) return std::max(k, anchor->trials);
  // Saturates at kMaxSeq instead of wrapping to a small count.
  const std::uint64_t raised = k > kMaxSeq - anchor->missing_trials ? kMaxSeq : k + anchor->missing_trials;
  return std::max(raised, anchor->trials);
}

std::string edited_message(std::string_view what, std::uint64_t missing, std::string_view one, std::string_view many) {
  if (missing == 0) return fmt::format("{} edited outside Quorvel", what);
  if (missing == 1) return fmt::format("{} edited outside Quorvel: 1 {} missing", what, one);
  return fmt::format("{} edited outside Quorvel: {} {} missing", what, missing, many);
}

namespace {

// Compares b with the room left above a, because the sum itself could wrap before it was tested.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) { return b > kMaxSeq - a ? kMaxSeq : a + b; }

}  // namespace

Scan::Shown Scan::shown() const {
  // Views ask once per run: this stays within a search of the rises.
  Shown out;
  if (!shown_rises.empty()) out.all = shown_rises.back().trials;
  if (anchor && anchor->trials_shown) out.all = std::max(out.all, *anchor->trials_shown);
  // The imported runs, as Scan::imported reads a chained run.
  if (!has_anchor_dir || shown_rises.empty() || (anchor && !anchor->imported)) return out;
  if (!anchor) {
    // Without an anchor every chained run counts as imported, so the running maximum at the last
    // rise covers them all.
    out.imported_beyond = shown_rises.back().beyond_so_far;
  } else if (rises_in_seq_order) {
    // Finds the first rise after the import; the one before it holds the maximum up to that point.
    // With rises at seqs 3, 8 and 12 and an import at 8, the search stops at 12 and the value
    // comes from 8. When the first rise is already later, the result stays 0.
    auto after = std::upper_bound(shown_rises.begin(), shown_rises.end(), *anchor->imported,
                                  [](std::uint64_t seq, const ShownRise& rise) { return seq < rise.seq; });
    if (after != shown_rises.begin()) out.imported_beyond = std::prev(after)->beyond_so_far;
  } else {
    // Here the running maximum may include rises whose seq lies after the import, so each rise's
    // own beyond is compared instead.
    for (const ShownRise& rise : shown_rises)
      if (rise.seq <= *anchor->imported) out.imported_beyond = std::max(out.imported_beyond, rise.beyond);
  }
  return out;
}

std::uint64_t Scan::trials_counted() const { return std::max({counted_trials(), trial_floor, shown().all}); }

// With a floor of 20, 3 missing and 1 gap the ledgers show 18; with 10 keys and 4 beyond them the
// journal shows 14, so 18 are present. If 20 are counted, trials_missing then gives 2.
std::uint64_t Scan::trials_present() const {
  const std::uint64_t in_ledgers = trial_floor - std::min(trial_floor, ledger_damage.missing);
  return std::max(add_capped(trial_keys.size(), shown().imported_beyond), add_capped(in_ledgers, ledger_gaps));
}

std::uint64_t Scan::trials_missing() const {
  const std::uint64_t counted = trials_counted(), present = trials_present();
  return counted > present ? counted - present : 0;
}

std::uint64_t Scan::shown_after(std::uint64_t journal_after, bool new_to_journal, bool new_to_floor) const {
  return shown_by(journal_after, trial_floor, shown().all, new_to_journal, new_to_floor);
}

// The floor rises by one when the key is new to it, but the most shown rises only when the key is
// new to both. With journal_after 6, floor 9 and shown_all 12, a key new to both is shown 13, and
// one new to the floor alone 12.
std::uint64_t Scan::shown_by(std::uint64_t journal_after, std::uint64_t floor, std::uint64_t shown_all,
                             bool new_to_journal, bool new_to_floor) {
  return std::max({journal_after, add_capped(floor, new_to_floor ? 1 : 0),
                   add_capped(shown_all, new_to_journal && new_to_floor ? 1 : 0)});
}

Integrity Scan::integrity() const {
  Integrity out;
  out.records = records.size();
  out.torn_lines = torn_lines;
  out.problems = problems;
  out.problems.insert(out.problems.end(), ledger_damage.problems.begin(), ledger_damage.problems.end());
  // The journal's runs were shown more trials than the journal, the ledgers
  // with their anchors and the trials that never reached them now count:
  // the ledgers lost what their own anchors no longer show.
  const Shown seen = shown();
  // Unlike trials_present, this keeps the whole floor and does not subtract the ledgers' known
  // loss, so a loss that ledger_damage already reports does not by itself raise a second problem.
  const std::uint64_t held = std::max({counted_trials(), add_capped(trial_floor, ledger_gaps),
                                       add_capped(trial_keys.size(), seen.imported_beyond)});
  const bool short_of_shown = seen.all > held;
  if (short_of_shown)
    out.problems.push_back({ProblemKind::BehindAnchor, std::nullopt,
                            fmt::format("trial ledgers: the runs of this journal were shown {} trials on their data; "
                                        "the journal and the trial ledgers now hold {}",
                                        seen.all, held)});
  // Must follow the push above, or a shortfall would leave ok true. Torn lines do not enter into
  // it: a journal with nothing but torn lines is still ok.
  out.ok = out.problems.empty();
  // problems is the journal's own list, not out.problems, which by now also holds the ledgers'
  // damage.
  const bool journal = !problems.empty();
  const bool ledgers = !ledger_damage.problems.empty() || short_of_shown;
  if (journal || ledgers)
    out.message = edited_message(journal && ledgers ? "Journal and trial ledger" : journal ? "Journal" : "Trial ledger",
                                 trials_missing(), "trial", "trials");
  return out;
}

// A task's bytes (whole lines) read side by side with the other tasks.
struct PieceScan::Task {
  std::string_view bytes;
  bool valid = true;  // valid UTF-8
  // Views into bytes: the text under them must stay in place until follow has passed the batch.
  std::vector<std::string_view> lines;
  std::vector<ReadLine> read;
};

// A piece of whole lines and its tasks; the tasks' storage is kept from
// piece to piece.
struct PieceScan::Batch {
  std::string buffer;  // for a source that reads
  std::string_view bytes;
  std::vector<Task> tasks;
  // May be smaller than tasks.size(): tasks past this count still hold lines of an earlier, larger
  // piece and must not be read.
  std::size_t task_count = 0;
};

struct PieceScan::Buffers {
  Batch batches[2];
  std::vector<WrittenRun> readers;  // one per worker
};

PieceScan::PieceScan(ScanDepth depth) : buffers_(std::make_unique<Buffers>()) { scan_.depth = depth; }

PieceScan::PieceScan(Scan&& so_far, std::uint64_t lines)
    : scan_(std::move(so_far)), number_(lines), buffers_(std::make_unique<Buffers>()) {
  // The next line's prev is compared with the binary digest, so it is restored from the text the
  // last record keeps. That text has to be one digest_of_text can read.
  if (!scan_.records.empty()) last_digest_ = *digest_of_text(scan_.records.back().hash);
}

// Defined here, where Buffers is complete, because unique_ptr needs the full type to delete it.
PieceScan::~PieceScan() = default;

void PieceScan::prepare(Batch& batch, std::size_t threads) {
  std::size_t n = 0;
  for (std::string_view rest = batch.bytes; !rest.empty(); ++n) {
    // A rest of up to 64 KiB, or one without a later line feed, becomes a single task. Otherwise
    // the cut falls just after the first line feed at or past the task's last planned byte, so no
    // line is split between tasks.
    std::size_t cut = rest.size();
    if (rest.size() > kTaskBytes)
      if (const std::size_t lf = rest.find('\n', kTaskBytes - 1); lf != std::string_view::npos) cut = lf + 1;
    if (batch.tasks.size() == n) batch.tasks.emplace_back();
    batch.tasks[n].bytes = rest.substr(0, cut);
    rest.remove_prefix(cut);
  }
  batch.task_count = n;
  // Both batches share these readers. That works because add_all joins the thread running one
  // prepare before the next begins, and follow does not use them.
  auto& readers = buffers_->readers;
  if (readers.size() < threads) readers.resize(threads);
  const ScanDepth depth = scan_.depth;
  sys::parallel_for_workers(n, threads, [&](std::size_t t, std::size_t w) {
    Task& task = batch.tasks[t];
    // Tasks can be checked separately because a line feed byte never occurs inside a multi-byte
    // UTF-8 sequence, so a cut after one splits no character.
    task.valid = !display::utf8_error(task.bytes);
    // An invalid task is split as empty text: none of its lines is parsed, and follow refuses the
    // batch.
    pyjson::splitlines(task.valid ? task.bytes : std::string_view(), task.lines);
    // Assigned over the last piece's lines, whose storage the scan took.
    task.read.resize(task.lines.size());
    // Each call writes to its own task and to its worker's reader only, so no lock is needed.
    for (std::size_t i = 0; i < task.lines.size(); ++i) task.read[i] = read_line(task.lines[i], depth, readers[w]);
  });
}

void PieceScan::reserve(const Batch& first, std::size_t total_bytes) {
  // The records and runs of the whole text, as the first piece foretells
  // them; blank, torn and other short lines there would inflate a count of
  // all its lines, and what is reserved here is also mapped in.
  std::size_t lines = 0;
  for (std::size_t t = 0; t < first.task_count; ++t)
    for (const ReadLine& read : first.tasks[t].read)
      lines += chained_prev(read.parsed) != nullptr || std::holds_alternative<LegacyLine>(read.parsed);
  // Scales the count by size with 5% to spare: 1000 records in the first 1 MiB of 8 MiB reserve
  // about 8416. A total of 0, as add passes, leaves the count unscaled.
  if (!first.bytes.empty() && total_bytes > first.bytes.size())
    lines = static_cast<std::size_t>(static_cast<double>(lines) * static_cast<double>(total_bytes) /
                                     static_cast<double>(first.bytes.size()) * 1.05) + 16;
  Scan& scan = scan_;
  if (scan.depth == ScanDepth::views) {
    scan.runs.reserve(lines);
    scan.run_index.reserve(lines);
  }
  scan.records.reserve(lines);
  scan.trial_keys.reserve(lines);
  // Mapped in beside the chain, which then fills them without page faults;
  // a small scan is not worth a thread.
  if (scan.runs.capacity() * sizeof(ScannedRun) + scan.records.capacity() * sizeof(Record) < kPrefaultBytes) return;
  // The spans are captured by value and cover the capacity, so the thread never reads the vector
  // objects, whose sizes follow changes meanwhile.
  prefaulting_ = std::jthread([runs = std::span(scan.runs.data(), scan.runs.capacity()),
                               records = std::span(scan.records.data(), scan.records.capacity())] {
    sys::prefault(runs.data(), runs.size_bytes());
    sys::prefault(records.data(), records.size_bytes());
  });
}

std::expected<bool, JournalError> PieceScan::add(std::string_view piece) {
  Batch& batch = buffers_->batches[0];
  batch.bytes = piece;
  prepare(batch, sys::parallel_workers());
  if (number_ == 0) reserve(batch, 0);
  return follow(batch);
}

std::expected<bool, JournalError> PieceScan::add_all(const Source& next, std::size_t total_bytes) {
  // Each piece is read, checked and split into lines side by side while the
  // chain is followed through the piece before it, in file order, so that
  // at most two pieces' lines wait beside the scan.
  const std::size_t workers = sys::parallel_workers();
  Batch* current = &buffers_->batches[0];
  Batch* ahead = &buffers_->batches[1];
  auto first = next(current->buffer, current->bytes);
  if (!first) return std::unexpected(first.error());
  // An end at once means empty text and succeeds; a refusal gives false.
  if (*first != Step::piece) return *first == Step::end;
  prepare(*current, workers);
  if (number_ == 0) reserve(*current, total_bytes);
  for (;;) {
    // Written by the reader thread and read only after the block below, where the jthread's
    // destructor has joined it, so it needs no lock.
    std::expected<Step, JournalError> step = Step::end;
    {
      // One worker fewer: this thread follows the chain meanwhile.
      std::jthread reader([&] {
        step = next(ahead->buffer, ahead->bytes);
        if (step && *step == Step::piece) prepare(*ahead, std::max<std::size_t>(1, workers - 1));
      });
      auto followed = follow(*current);
      // Returning here still joins the reader first, while the locals it refers to are alive. A
      // failure in this piece also wins over an error from reading the next.
      if (!followed || !*followed) return followed;
    }
    if (!step) return std::unexpected(step.error());
    if (*step != Step::piece) return *step == Step::end;
    // The batch just followed becomes the one to fill, which is why a source may reuse a buffer
    // only from the piece after the next.
    std::swap(current, ahead);
  }
}

Scan PieceScan::finish(bool ends_with_newline) && {
  // The Scan leaves with the memory this thread is working on, so the thread must be done before
  // the caller can free it.
  if (prefaulting_.joinable()) prefaulting_.join();
  scan_.ends_with_newline = ends_with_newline;
  return std::move(scan_);
}

namespace {

// Pieces of whole lines of a text held whole.
PieceScan::Source slices_of(std::string_view text) {
  // The pieces are views into text, so the buffer goes unused and the text must outlive the
  // source. A 20 MiB text comes out as pieces of about 1, 8, 8 and 3 MiB.
  return [text, size = kPieceBytes / 8](std::string&,
                                        std::string_view& bytes) mutable -> std::expected<PieceScan::Step, JournalError> {
    if (text.empty()) return PieceScan::Step::end;
    std::size_t cut = text.size();
    if (text.size() > size)
      if (const std::size_t lf = text.find('\n', size - 1); lf != std::string_view::npos) cut = lf + 1;
    size = kPieceBytes;
    bytes = text.substr(0, cut);
    text.remove_prefix(cut);
    return PieceScan::Step::piece;
  };
}

}  // namespace

std::expected<Scan, JournalError> scan_text(std::string_view bytes, bool strict_utf8,
                                            const std::filesystem::path& path, ScanDepth depth) {
  const bool ends_with_newline = bytes.empty() || bytes.back() == '\n';
  std::optional<std::string> bad;
  {
    // The inner scope frees what the first attempt holds before a second scan starts.
    PieceScan pieces(depth);
    auto whole = pieces.add_all(slices_of(bytes), bytes.size());
    if (whole && *whole) return std::move(pieces).finish(ends_with_newline);
    // Where invalid UTF-8 is refused, it is worded before what a line says.
    if (whole || strict_utf8) bad = display::utf8_error(bytes);
    // Without strict_utf8 a line's error is returned as it is. With it, invalid bytes found above
    // take precedence. Past this point bad is set, because slices_of never refuses and a false
    // result therefore means invalid UTF-8.
    if (!whole && !bad) return std::unexpected(whole.error());
  }
  if (strict_utf8)
    return std::unexpected(
        JournalError::invalid(fmt::format("{} is not valid UTF-8: {}", display::path_text(path), *bad)));
  // Starts afresh, because the first attempt may have followed several pieces before it met the
  // invalid one.
  PieceScan pieces(depth);
  pieces.scan_.problems.push_back({ProblemKind::BadRecord, std::nullopt, "journal holds invalid UTF-8: " + *bad});
  // Must outlive add_all, whose tasks hold views into it. Line hashes are taken over this repaired
  // text, not over the file's bytes.
  const std::string lossy = sys::lossy_utf8(bytes, sys::Replace::maximal_prefix);
  if (auto followed = pieces.add_all(slices_of(lossy), lossy.size()); !followed) return std::unexpected(followed.error());
  return std::move(pieces).finish(ends_with_newline);
}

std::expected<bool, JournalError> PieceScan::follow(Batch& batch) {
  // All tasks are checked before any line is taken, so a refused batch adds nothing to the scan.
  for (std::size_t t = 0; t < batch.task_count; ++t)
    if (!batch.tasks[t].valid) return false;
  Scan& scan = scan_;
  std::uint64_t& number = number_;
  for (std::size_t t = 0; t < batch.task_count; ++t) {
    Task& task = batch.tasks[t];
    for (std::size_t i = 0; i < task.lines.size(); ++i) {
      std::string_view line = task.lines[i];
      ReadLine& read = task.read[i];
      Line& parsed = read.parsed;
      // Blank and torn lines count too, so the numbers in messages are places in the text.
      ++number;
      const bool chained = chained_prev(parsed) != nullptr;
      if (chained) {
        const std::uint64_t seq = chained_seq(parsed);
        const std::optional<Digest>& prev = read.prev;
        if (scan.records.empty()) {
          // The first record must link to the hash of the lines before the chain. A prev that
          // could not be read as a digest is an empty optional and also lands here.
          if (prev != scan.prechain.digest())
            scan.problems.push_back({ProblemKind::ChainBreak, number,
                                     fmt::format("line {} (seq {}) does not follow the line before it", number, seq)});
          if (seq != 1)
            scan.problems.push_back(
                {ProblemKind::SeqGap, number, fmt::format("line {} has seq {}, expected {}", number, seq, 1)});
        } else if (scan.records.back().seq == kMaxSeq) {
          // No seq can follow the largest, as one more would wrap to 0, so the message names no
          // expected value.
          scan.problems.push_back(
              {ProblemKind::SeqGap, number, fmt::format("line {} follows a record with the largest seq", number)});
        } else {
          const Record& last = scan.records.back();
          if (prev != last_digest_)
            scan.problems.push_back({ProblemKind::ChainBreak, number,
                                     fmt::format("line {} (seq {}) does not follow the line before it", number, seq)});
          // Measured from the seq last seen, so one gap is reported once: 4, 6, 7 gives a problem
          // at 6, expected 5, and none at 7.
          if (seq != last.seq + 1)
            scan.problems.push_back({ProblemKind::SeqGap, number,
                                     fmt::format("line {} has seq {}, expected {}", number, seq, last.seq + 1)});
        }
        // The record is kept even when its link or seq is wrong, so checking resumes from it. It
        // is also pushed before the branches below, because add_verdict stores the index of the
        // newest record.
        scan.records.push_back({seq, std::move(read.hash)});
        last_digest_ = read.digest;
      } else if (scan.records.empty()) {
        // Blank and torn lines before the chain are hashed as well, each with a line feed added,
        // even a last line that had none. Once a record exists the value stays fixed.
        scan.prechain.update(line);
        scan.prechain.update("\n");
      }

      if (auto* run = std::get_if<RunLine>(&parsed)) {
        if (!read.trial_matches)
          scan.problems.push_back(
              {ProblemKind::BadRecord, number, fmt::format("line {}: the trial key does not match the run", number)});
        // A run with a wrong trial key is still counted, under the key computed from its members
        // and not the one it claims.
        scan.add_keyed_run(read.trial_key, std::move(read.slot_id), read.id_hash, std::move(run->entry),
                           true, run->seq, std::move(run->by), std::move(run->ret), run->shown);
      } else if (auto* verdict = std::get_if<VerdictLine>(&parsed)) {
        add_verdict(scan, std::move(verdict->verdict));
      } else if (auto* tripwire = std::get_if<TripwireLine>(&parsed)) {
        scan.tripwires.push_back(std::move(tripwire->tripwire));
      } else if (auto* look = std::get_if<LookAheadLine>(&parsed)) {
        scan.look_aheads.push_back(std::move(look->failure));
      } else if (auto* plain = std::get_if<LegacyLine>(&parsed)) {
        if (!scan.records.empty())
          scan.problems.push_back(
              {ProblemKind::ForeignLine, number,
               fmt::format("line {} is a run with no chain fields after the chain started", number)});
        // The run is added wherever it stands; a place after the chain's start only adds the
        // problem above. It carries no seq, so the views see it as unchained.
        scan.add_run(std::move(plain->entry), false, std::nullopt, std::nullopt, std::nullopt);
      } else if (std::holds_alternative<MalformedLine>(parsed)) {
        scan.problems.push_back(
            {ProblemKind::BadRecord, number, fmt::format("line {} has chain fields but is not a valid record", number)});
      } else if (std::holds_alternative<NewerLine>(parsed)) {
        // An error rather than a problem: add_all passes it on and no partial Scan is returned.
        return std::unexpected(
            JournalError::invalid("This journal was written by a newer Quorvel. Update Quorvel to read it."));
      } else if (!blank(line)) {
        // Torn lines are counted apart from problems, so on their own they do not make the
        // integrity report fail.
        ++scan.torn_lines;
      }
    }
  }
  return true;
}

}  // namespace qv::chain
