/*
 * Keeps failure reports and feedback flags as small files, one per id, and limits how many are
 * taken per day and how many stay on disk. A new entry first raises its key's count in
 * counts.json, then is written under a random id, and then its folder is trimmed. That count also
 * gives the entry's repeat bucket, so counting has to come before the record is built. The counts
 * file is read, changed and written back, which is why the adding methods work under one lock:
 * add_feedback takes it itself, add_locked expects it to be held. Readers check names and sizes
 * before they parse.
 */
#include "qv-report/spool.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "qv-report/words.h"

namespace qv::report {

namespace {

// Widened to 64 bits before multiplying, so the seconds cannot overflow a narrower time type.
// Example: 1 s and 5 ns give 1000000005.
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The names in a folder; empty when it cannot be listed.
std::vector<std::string> list(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    // Copies the name, since the entry's buffer may be reused by the next readdir and is gone
    // after closedir.
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Ranks impacts so that a repeated flag can only raise the saved one. No impact ranks lowest, and
// a word not named here ranks highest.
int severity(const std::optional<std::string>& impact) {
  if (!impact) return 0;
  if (*impact == "minor") return 1;
  if (*impact == "slowed_task") return 2;
  return 3;
}

}  // namespace

// A missing market becomes "-", so the key keeps its four parts, as in
// "feedback/missing_data/crypto/general".
std::string FeedbackArgs::count_key() const {
  return "feedback/" + kind + "/" + (market ? *market : "-") + "/" + concern;
}

std::expected<Spool, std::string> Spool::for_current_user() {
  const Account account = Account::current();
  std::optional<std::string> home;
  // An unset variable leaves `home` empty, while one set to nothing is passed on as an empty
  // string.
  if (const char* v = std::getenv("QUORVEL_HOME")) home = v;
  auto data = DataHome::resolve(account, home);
  if (!data) return std::unexpected(data.error());
  return resolve(*data);
}

std::expected<Spool, std::string> Spool::resolve(const DataHome& data) {
  Account account = Account::current();
  // The folder checks in at() and the handles made there use the data folder's uid, not the one of
  // the current account.
  account.uid = data.uid;
  return at(data.path / "reports", account);
}

std::expected<Spool, std::string> Spool::at(const std::filesystem::path& reports, const Account& account) {
  // The parent comes first because the other two lie inside it. The first refusal ends the loop,
  // and folders made before it stay.
  for (const auto& p : {reports, reports / "pending", reports / "feedback"}) {
    if (auto ok = ensure_folder(p, account, CheckLevel::private_folder); !ok) return std::unexpected(ok.error());
  }
  return Spool(DataHome{reports, account.uid}, DataHome{reports / "pending", account.uid},
               DataHome{reports / "feedback", account.uid});
}

// Returns the key's count for `day` with this call included. The file holds one day only: if it is
// for another day, cannot be read or is not valid, counting starts again from nothing, for all
// keys.
std::expected<std::uint64_t, IoError> Spool::count(const std::string& key, Day day) const {
  Counts counts;
  if (auto bytes = reports_.read("counts.json"); bytes && *bytes) {
    if (auto parsed = Counts::from_bytes(**bytes); parsed && parsed->day && *parsed->day == day) counts = *parsed;
  }
  counts.day = day;
  // A key not seen today is inserted as 0 and so becomes 1. At the largest value the count stays
  // put instead of wrapping to 0, which would open the daily limit again.
  std::uint64_t& c = counts.n[key];
  if (c != std::numeric_limits<std::uint64_t>::max()) ++c;
  const std::uint64_t now = c;
  if (auto w = reports_.write("counts.json", counts.to_bytes()); !w) return std::unexpected(w.error());
  return now;
}

std::expected<std::variant<Hex32, LimitReached>, IoError> Spool::add_locked(const ReportTemplate& t,
                                                                            std::int64_t at) const {
  const std::string key = t.source + "/" + t.tool.value_or("-") + "/" + t.kind.value_or("-");
  const Day day = Day::of_millis(at);
  auto c = count(key, day);
  if (!c) return std::unexpected(c.error());
  // The count is raised before this check, so refused reports are counted as well: the fourth of a
  // day gets 4, is refused, and the number on disk stays 4.
  if (*c > kReportsPerKeyAndDay) return LimitReached{};
  auto id = Hex32::random();
  if (!id) return std::unexpected(IoError::from_errno(errno));
  PendingRecord r;
  r.at = at;
  Body& b = r.report;
  // Taken from the same `at` that is saved, because the reader refuses a record whose day does not
  // match its time.
  b.day = day;
  b.source = t.source;
  b.tool = t.tool;
  b.kind = t.kind;
  b.code = t.code;
  b.panic_file = t.panic_file;
  b.panic_line = t.panic_line;
  b.sandbox = t.sandbox;
  b.headless = t.headless;
  b.client = t.client;
  b.session_calls = t.session_calls;
  b.uptime = t.uptime;
  b.agent_called = false;
  b.repeat_24h = std::string(repeat_24h_of(*c));
  if (auto w = pending_.write(file_name(*id), r.to_bytes()); !w) return std::unexpected(w.error());
  // Runs after the write, so the new file counts towards the limit: with 200 already kept, the
  // 201st pushes out the oldest.
  trim(pending_, kKeepPending, at);
  return *id;
}

std::expected<std::variant<Saved, AlreadyNoted, LimitReached>, IoError> Spool::add_feedback(
    const FeedbackArgs& args, const RunFacts& facts, std::uint64_t uptime_s, std::int64_t at) const {
  // Checked before anything is touched, since a flag saved with a time outside this range would
  // break the rule for saved records.
  if (at < kMinAt || at > kMaxAt) return std::unexpected(IoError::other("clock out of range"));
  // Held to the end of the method, so that the search for a duplicate, the count and the write act
  // as one step among callers that take this lock.
  auto lock = reports_.lock(".counts.lock");
  if (!lock) return std::unexpected(lock.error());
  const Day day = Day::of_millis(at);
  std::vector<std::pair<Hex32, PendingNote>> today;
  for (auto& n : notes())
    if (n.second.note.day == day) today.push_back(std::move(n));

  // Stored flags have no tool for the general concern, so the argument is brought to that form
  // before it is compared or saved.
  const std::optional<std::string> concern =
      args.concern == "general" ? std::nullopt : std::optional<std::string>(args.concern);
  // Points into `today`, which must not grow or be reordered from here on.
  std::pair<Hex32, PendingNote>* duplicate = nullptr;
  for (auto& n : today) {
    const NoteWire& w = n.second.note;
    // The market tells flags apart only for "missing_data"; for other kinds the same kind and
    // concern are enough. Impact is not compared, as it is merged below.
    if (w.feedback == args.kind && w.tool == concern && (args.kind != "missing_data" || w.market == args.market)) {
      duplicate = &n;
      break;
    }
  }
  // A repeat is still accepted once five flags exist, because it adds no file. A refused flag
  // returns before count() and leaves the counts as they were.
  if (!duplicate && today.size() >= kFlagsPerDay) return LimitReached{};
  auto c = count(args.count_key(), day);
  if (!c) return std::unexpected(c.error());
  if (duplicate) {
    PendingNote& old = duplicate->second;
    old.note.repeat_24h = std::string(repeat_24h_of(*c));
    // Example: "minor" (1) followed by "slowed_task" (2) saves the latter, while a repeat without
    // an impact (0) changes nothing.
    if (severity(args.impact) > severity(old.note.impact)) old.note.impact = args.impact;
    if (auto w = feedback_.write(file_name(duplicate->first), old.to_bytes()); !w) return std::unexpected(w.error());
    return AlreadyNoted{duplicate->first};
  }
  auto id = Hex32::random();
  if (!id) return std::unexpected(IoError::from_errno(errno));
  PendingNote note;
  note.at = at;
  NoteWire& nw = note.note;
  nw.day = day;
  nw.tool = concern;
  nw.feedback = args.kind;
  if (args.kind == "missing_data") nw.market = args.market;
  nw.impact = args.impact;
  nw.sandbox = facts.sandbox;
  nw.headless = facts.headless;
  nw.client = facts.client;
  nw.repeat_24h = std::string(repeat_24h_of(*c));
  nw.uptime = std::string(uptime_of(uptime_s));
  if (auto w = feedback_.write(file_name(*id), note.to_bytes()); !w) return std::unexpected(w.error());
  trim(feedback_, kKeepFeedback, at);
  return Saved{*id};
}

// Gives the flags that can be read, in whatever order the folder lists them. A file that is too
// large, unreadable or not valid is passed over, so one bad file does not block new flags.
std::vector<std::pair<Hex32, PendingNote>> Spool::notes() const {
  std::vector<std::pair<Hex32, PendingNote>> out;
  for (const auto& name : list(feedback_.path)) {
    if (!is_id_file_name(name)) continue;
    struct stat st {};
    // lstat looks at the entry itself, not at a link's target, and the size test keeps large files
    // from being loaded.
    if (::lstat((feedback_.path / name).c_str(), &st) != 0 || st.st_size > static_cast<off_t>(kMaxRecordBytes))
      continue;
    auto bytes = feedback_.read(name);
    if (!bytes || !*bytes) continue;
    auto note = PendingNote::from_bytes(**bytes);
    if (!note) continue;
    // The parse result is used unchecked: this relies on is_id_file_name accepting only names that
    // begin with a full 32-digit id.
    out.emplace_back(*Hex32::parse(std::string_view(name).substr(0, 32)), std::move(*note));
  }
  return out;
}

// Has three outcomes: the record, an empty optional when there is no such file, or a message when
// the file exists but cannot be used.
std::expected<std::optional<PendingRecord>, std::string> Spool::read(const Hex32& id) const {
  const std::string name = file_name(id);
  struct stat st {};
  if (::lstat((pending_.path / name).c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<PendingRecord>();
    return std::unexpected(IoError::from_errno(errno).text);
  }
  if (st.st_size > static_cast<off_t>(kMaxRecordBytes)) return std::unexpected("pending record too large");
  auto bytes = pending_.read(name);
  if (!bytes) return std::unexpected(bytes.error().text);
  // The file can disappear between lstat and this read; that also counts as absent, not as an
  // error.
  if (!*bytes) return std::optional<PendingRecord>();
  auto record = PendingRecord::from_bytes(**bytes);
  if (!record) return std::unexpected("pending record not valid");
  return std::optional<PendingRecord>(std::move(*record));
}

// Leaves the counts alone, so rewriting a saved report does not use up the day's allowance.
std::expected<void, IoError> Spool::replace(const Hex32& id, const PendingRecord& record) const {
  return pending_.write(file_name(id), record.to_bytes());
}

// Only the file's presence matters, not its content, and a failed check reads as off.
bool Spool::mirror() const {
  auto e = reports_.exists("consent-on");
  return e && *e;
}

std::expected<void, IoError> Spool::write_engine_panic(std::optional<std::string_view> file,
                                                       std::optional<std::uint32_t> line, std::int64_t at) const {
  return reports_.write("last-panic-engine.json", engine_panic_bytes(file, line, at));
}

// Works in two passes, first by age and then by number, so expired files do not take up places in
// `keep`. Names that are not id files are neither counted nor removed.
void trim(const DataHome& folder, std::size_t keep, std::int64_t now_ms) {
  if (now_ms < 0) now_ms = 0;
  const std::int64_t now_ns = now_ms * 1'000'000;
  struct Entry {
    std::int64_t mtime;
    std::string name;
  };
  std::vector<Entry> kept;
  for (auto& name : list(folder.path)) {
    if (!is_id_file_name(name)) continue;
    struct stat st {};
    if (::lstat((folder.path / name).c_str(), &st) != 0) continue;
    const std::int64_t m = mtime_ns(st);
    // Strictly greater, so a file aged exactly 30 days stays. One dated after `now_ms` gives a
    // negative age and stays too.
    if (now_ns - m > kMaxAgeMs * 1'000'000) {
      (void)folder.remove(name);
      continue;
    }
    kept.push_back({m, std::move(name)});
  }
  if (kept.size() <= keep) return;
  // Oldest first; equal times are ordered by name, so the choice does not depend on how the folder
  // was listed.
  std::sort(kept.begin(), kept.end(),
            [](const Entry& a, const Entry& b) { return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name; });
  // Adding `keep` to i avoids an unsigned subtraction. With 203 files and keep 200, indexes 0 to 2
  // go. A failed removal is ignored and the rest still run.
  for (std::size_t i = 0; i + keep < kept.size(); ++i) (void)folder.remove(kept[i].name);
}

}  // namespace qv::report
