#include "qv-journal/journal/journal_scan.h"

#include <fmt/format.h>

#include <thread>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-journal/journal/written_run.h"
#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_writer.h"
#include "qv-sys/parallel.h"
#include "qv-sys/utf8.h"

namespace qv::chain {

namespace {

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
  // Copies of a run's id for the scan's indexes, made here rather than in
  // the sequential part.
  std::string slot_id, index_id;
};

ReadLine read_line(std::string_view line, ScanDepth depth, WrittenRun& written) {
  ReadLine out;
  if (read_written_run(line, written)) {
    out.digest = sys::sha256(line);
    out.hash = digest_str(out.digest);
    out.prev = digest_of_text(written.prev);
    out.trial_key = trial_digest(written.code_hash, written.params, written.data_fingerprint, written.ret);
    out.trial_matches = digest_of_text(written.trial) == out.trial_key;
    if (depth == ScanDepth::views) {
      out.parsed = written.run_line();
    } else {
      // A chain scan keeps only the run's id and its link.
      RunLine run;
      run.seq = written.seq;
      out.parsed = std::move(run);
    }
    out.slot_id = written.run_id;
    if (depth == ScanDepth::views) out.index_id = written.run_id;
    return out;
  }
  out.parsed = parse_line(line);
  const std::string* prev = nullptr;
  if (auto* run = std::get_if<RunLine>(&out.parsed)) prev = &run->prev;
  if (auto* verdict = std::get_if<VerdictLine>(&out.parsed)) prev = &verdict->prev;
  if (prev != nullptr) {
    out.digest = sys::sha256(line);
    out.hash = digest_str(out.digest);
    out.prev = digest_of_text(*prev);
  }
  if (auto* run = std::get_if<RunLine>(&out.parsed)) {
    const JournalEntry& e = run->entry;
    out.trial_key = trial_digest(e.code_hash, e.params, e.data_fingerprint, run->ret);
    out.trial_matches = digest_of_text(run->trial) == out.trial_key;
    out.slot_id = e.run_id;
    if (depth == ScanDepth::views) out.index_id = e.run_id;
    // A chain scan keeps only the link; the rest is freed here, beside the
    // other readers, rather than in the sequential part.
    if (depth == ScanDepth::chain) run->entry = JournalEntry();
  }
  return out;
}

constexpr std::size_t kLinesPerTask = 256;
constexpr std::size_t kWindowLines = 4096;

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
  return "bad_record";
}

bool weighty(const StoredVerdict& v) { return !v.failed.empty() || v.covered; }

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
  const Digest key = trial_digest(entry.code_hash, entry.params, entry.data_fingerprint, ret);
  std::string slot_id = entry.run_id, index_id = depth == ScanDepth::views ? entry.run_id : std::string();
  add_keyed_run(key, std::move(slot_id), std::move(index_id), std::move(entry), chained, seq, std::move(by),
                std::move(ret));
}

void Scan::add_keyed_run(const Digest& key, std::string slot_id, std::string index_id, JournalEntry&& entry,
                         bool chained, std::optional<std::uint64_t> seq, std::optional<std::string>&& by,
                         std::optional<std::string>&& ret) {
  auto [slot, fresh] = trial_keys.try_emplace(key);
  if (fresh) slot->second = TrialSlot{trial_keys.size(), std::move(slot_id)};
  ++run_count;
  if (depth == ScanDepth::chain) return;
  first_run.try_emplace(std::move(index_id), runs.size());
  // Built in place: a run is large, and the scan moves it only once.
  ScannedRun& run = runs.emplace_back();
  run.trial_no = slot->second.trial_no;
  if (!fresh) run.duplicate_of = slot->second.first_run;
  run.seq = chained ? seq : std::nullopt;
  run.by = std::move(by);
  run.ret = std::move(ret);
  run.run_no = runs.size();
  run.entry = std::move(entry);
}

std::expected<std::pair<std::uint64_t, std::string>, JournalError> Scan::build_line(
    const pyjson::Object& leading, const pyjson::Object& trailing) const {
  std::uint64_t seq = 1;
  std::string prev;
  if (!records.empty()) {
    if (records.back().seq == kMaxSeq)
      return std::unexpected(JournalError::invalid(
          "the journal's seq is exhausted (a record claims seq 18446744073709551615)"));
    seq = records.back().seq + 1;
    prev = records.back().hash;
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
  pyjson::write_value(line, pyjson::PyJson::object(std::move(members)), ",", ":");
  if (line.size() > kMaxLineBytes) return std::unexpected(too_large(line.size()));
  return std::pair{seq, std::move(line)};
}

std::uint64_t Scan::counted_trials() const {
  const std::uint64_t k = trial_keys.size();
  if (!anchor) return k;
  if (ident.copy) return std::max(k, anchor->trials);
  const std::uint64_t raised = k > kMaxSeq - anchor->missing_trials ? kMaxSeq : k + anchor->missing_trials;
  return std::max(raised, anchor->trials);
}

Integrity Scan::integrity() const {
  Integrity out;
  out.records = records.size();
  out.torn_lines = torn_lines;
  out.problems = problems;
  out.ok = problems.empty();
  if (!out.ok) {
    const std::uint64_t missing = counted_trials() - trial_keys.size();
    constexpr std::string_view kEdited = "Journal edited outside Quorvel";
    if (missing == 0) out.message = std::string(kEdited);
    else if (missing == 1) out.message = fmt::format("{}: 1 trial missing", kEdited);
    else out.message = fmt::format("{}: {} trials missing", kEdited, missing);
  }
  return out;
}

struct PieceScan::Buffers {
  std::vector<ReadLine> windows[2];
  std::vector<WrittenRun> readers;
};

PieceScan::PieceScan(ScanDepth depth) : buffers_(std::make_unique<Buffers>()) { scan_.depth = depth; }

PieceScan::~PieceScan() = default;

std::expected<bool, JournalError> PieceScan::add(std::string_view piece) {
  if (display::utf8_error(piece)) return false;
  if (auto followed = follow(piece); !followed) return std::unexpected(followed.error());
  return true;
}

Scan PieceScan::finish(bool ends_with_newline) && {
  scan_.ends_with_newline = ends_with_newline;
  return std::move(scan_);
}

std::expected<Scan, JournalError> scan_text(std::string_view bytes, bool strict_utf8,
                                            const std::filesystem::path& path, ScanDepth depth) {
  PieceScan pieces(depth);
  std::string lossy;
  std::string_view text = bytes;
  if (auto bad = display::utf8_error(bytes)) {
    if (strict_utf8)
      return std::unexpected(
          JournalError::invalid(fmt::format("{} is not valid UTF-8: {}", display::path_text(path), *bad)));
    pieces.scan_.problems.push_back({ProblemKind::BadRecord, std::nullopt, "journal holds invalid UTF-8: " + *bad});
    lossy = sys::lossy_utf8(bytes, sys::Replace::maximal_prefix);
    text = lossy;
  }
  if (auto followed = pieces.follow(text); !followed) return std::unexpected(followed.error());
  return std::move(pieces).finish(bytes.empty() || bytes.back() == '\n');
}

std::expected<void, JournalError> PieceScan::follow(std::string_view text) {
  Scan& scan = scan_;
  // Lines are read, hashed and keyed side by side, a window at a time, the
  // next window while the chain is followed through this one in file order,
  // so that at most two windows' parsed lines wait beside the scan.
  const auto lines = pyjson::splitlines(text);
  const std::size_t workers = lines.size() < kLinesPerTask ? 1 : sys::parallel_workers();
  const ScanDepth depth = scan.depth;
  if (number_ == 0) {
    // Room for the first piece's lines, which are all of them when the text
    // comes whole.
    if (depth == ScanDepth::views) {
      scan.runs.reserve(lines.size());
      scan.first_run.reserve(lines.size());
    }
    scan.records.reserve(lines.size());
    scan.trial_keys.reserve(lines.size());
  }
  // Each worker reuses one reader of written runs; a window's lines are
  // assigned over the last window's, whose storage the scan took, and both
  // are kept from piece to piece.
  auto& [windows, readers] = *buffers_;
  if (readers.size() < workers) readers.resize(workers);
  auto read_window = [&](std::vector<ReadLine>& window, std::size_t first, std::size_t threads, std::size_t base) {
    const std::size_t count = std::min(kWindowLines, lines.size() - first);
    window.resize(count);
    const std::size_t tasks = (count + kLinesPerTask - 1) / kLinesPerTask;
    sys::parallel_for_workers(tasks, threads, [&](std::size_t task, std::size_t w) {
      const std::size_t end = std::min(count, (task + 1) * kLinesPerTask);
      for (std::size_t i = task * kLinesPerTask; i < end; ++i)
        window[i] = read_line(lines[first + i], depth, readers[base + w]);
    });
  };
  if (!lines.empty()) read_window(windows[0], 0, workers, 0);
  std::uint64_t& number = number_;
  for (std::size_t first = 0, k = 0; first < lines.size(); first += kWindowLines, ++k) {
    std::vector<ReadLine>& window = windows[k % 2];
    const std::size_t count = window.size();
    std::jthread ahead;
    if (first + kWindowLines < lines.size())
      // One worker fewer: this thread follows the chain meanwhile.
      ahead = std::jthread([&, k, next = first + kWindowLines] {
        read_window(windows[(k + 1) % 2], next, std::max<std::size_t>(1, workers - 1), workers > 1 ? 1 : 0);
      });
    for (std::size_t i = 0; i < count; ++i) {
      std::string_view line = lines[first + i];
      ReadLine& read = window[i];
      Line& parsed = read.parsed;
      ++number;
      const bool chained = std::holds_alternative<RunLine>(parsed) || std::holds_alternative<VerdictLine>(parsed);
      if (chained) {
        const std::uint64_t seq = std::holds_alternative<RunLine>(parsed) ? std::get<RunLine>(parsed).seq
                                                                          : std::get<VerdictLine>(parsed).seq;
        const std::optional<Digest>& prev = read.prev;
        if (scan.records.empty()) {
          if (prev != scan.prechain.digest())
            scan.problems.push_back({ProblemKind::ChainBreak, number,
                                     fmt::format("line {} (seq {}) does not follow the line before it", number, seq)});
          if (seq != 1)
            scan.problems.push_back(
                {ProblemKind::SeqGap, number, fmt::format("line {} has seq {}, expected {}", number, seq, 1)});
        } else if (scan.records.back().seq == kMaxSeq) {
          scan.problems.push_back(
              {ProblemKind::SeqGap, number, fmt::format("line {} follows a record with the largest seq", number)});
        } else {
          const Record& last = scan.records.back();
          if (prev != last_digest_)
            scan.problems.push_back({ProblemKind::ChainBreak, number,
                                     fmt::format("line {} (seq {}) does not follow the line before it", number, seq)});
          if (seq != last.seq + 1)
            scan.problems.push_back({ProblemKind::SeqGap, number,
                                     fmt::format("line {} has seq {}, expected {}", number, seq, last.seq + 1)});
        }
        scan.records.push_back({seq, std::move(read.hash)});
        last_digest_ = read.digest;
      } else if (scan.records.empty()) {
        scan.prechain.update(line);
        scan.prechain.update("\n");
      }

      if (auto* run = std::get_if<RunLine>(&parsed)) {
        if (!read.trial_matches)
          scan.problems.push_back(
              {ProblemKind::BadRecord, number, fmt::format("line {}: the trial key does not match the run", number)});
        scan.add_keyed_run(read.trial_key, std::move(read.slot_id), std::move(read.index_id), std::move(run->entry),
                           true, run->seq, std::move(run->by), std::move(run->ret));
      } else if (auto* verdict = std::get_if<VerdictLine>(&parsed)) {
        add_verdict(scan, std::move(verdict->verdict));
      } else if (auto* plain = std::get_if<LegacyLine>(&parsed)) {
        if (!scan.records.empty())
          scan.problems.push_back(
              {ProblemKind::ForeignLine, number,
               fmt::format("line {} is a run with no chain fields after the chain started", number)});
        scan.add_run(std::move(plain->entry), false, std::nullopt, std::nullopt, std::nullopt);
      } else if (std::holds_alternative<MalformedLine>(parsed)) {
        scan.problems.push_back(
            {ProblemKind::BadRecord, number, fmt::format("line {} has chain fields but is not a valid record", number)});
      } else if (std::holds_alternative<NewerLine>(parsed)) {
        return std::unexpected(
            JournalError::invalid("This journal was written by a newer Quorvel. Update Quorvel to read it."));
      } else if (!blank(line)) {
        ++scan.torn_lines;
      }
    }
  }
  return {};
}

}  // namespace qv::chain
