// The anchor files, their two indexes, and the anchor step of a scan.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-journal/store/display.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/journal/journal_keys.h"
#include "qv-journal/journal/journal_line.h"
#include "qv-json/pyjson_lines.h"
#include "qv-json/pyjson_reader.h"
#include "qv-json/pyjson_writer.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/utf8.h"

namespace qv {

namespace fs = std::filesystem;
using pyjson::PyJson;

namespace {

// The cap read_anchor hands to read_capped. An error from that read becomes a problem on the scan,
// not a failure of it.
constexpr std::size_t kAnchorCap = 65536;
constexpr std::string_view kPrefix = sys::kSha256Prefix;

PyJson u64(std::uint64_t n) { return PyJson::integer_text(std::to_string(n)); }

// Takes off the prefix as often as it repeats, so the result never starts with it. The index keys
// are built from this bare form, which keeps one spelling of a hash per file name.
std::string strip_prefix(std::string_view hash) {
  while (hash.starts_with(kPrefix)) hash = sys::without_sha256_prefix(hash);
  return std::string(hash);
}

std::string hex_sha(std::string_view bytes) { return strip_prefix(chain::sha(bytes)); }

// Creating a folder that already exists is no error, so the writers below can call this before
// each write.
std::expected<void, JournalError> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(JournalError::io(ec.value()));
  return {};
}

// The project's real path, or the path as given when it cannot be resolved.
std::string real_path_of(const fs::path& root) {
  // With a null buffer realpath allocates the result itself. It has to be copied into a string and
  // then released with free, not delete.
  char* resolved = ::realpath(root.c_str(), nullptr);
  if (resolved == nullptr) return root.native();
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Turns hex text back into bytes, undoing the form in which an anchor keeps its project path.
// "2f61" gives "/a": 2 * 16 + 15 = 47 is the slash. Both letter cases are read, empty text gives
// an empty string, and an odd length or any other character gives nullopt.
std::optional<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Lets one parser read both forms of an anchor: an object by key, an array by position. The value
// must already be known to be one of the two, since whatever is not an object is read as an array.
// A position past the end gives nullptr, just like an absent key.
const PyJson* member(const PyJson& v, std::string_view key, std::size_t position) {
  if (v.kind() == PyJson::Kind::Object) return v.find(key);
  const auto& items = v.as_array();
  return position < items.size() ? &items[position] : nullptr;
}

// Reads a required number. A null member counts as present, so it fails as an invalid type and not
// as a missing field.
std::expected<std::uint64_t, std::string> need_u64(const PyJson& v, std::string_view key, std::size_t pos) {
  const PyJson* m = member(v, key, pos);
  if (m == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  auto n = chain::as_u64(*m);
  if (!n || m->kind() != PyJson::Kind::Int) return std::unexpected(fmt::format("invalid type for `{}`", key));
  return *n;
}

std::expected<std::string, std::string> need_str(const PyJson& v, std::string_view key, std::size_t pos) {
  const PyJson* m = member(v, key, pos);
  if (m == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  if (m->kind() != PyJson::Kind::Str) return std::unexpected(fmt::format("invalid type for `{}`", key));
  return m->as_str();
}

}  // namespace

namespace chain {

// Writes the members in a fixed order. The first eleven are always there, with pending and edited
// as null when unset, and the later ones are left out when they hold nothing. Up to edited_seq the
// order agrees with the positions parse_anchor uses for the array form, so a new member belongs at
// the end.
std::string anchor_text(const Anchor& a) {
  pyjson::Object m;
  m.emplace_back("v", u64(a.v));
  m.emplace_back("id", PyJson::str(a.id));
  m.emplace_back("path", PyJson::str(a.path));
  m.emplace_back("genesis", PyJson::str(a.genesis));
  m.emplace_back("seq", u64(a.seq));
  m.emplace_back("head", PyJson::str(a.head));
  PyJson pending = PyJson::null();
  if (a.pending) {
    pyjson::Object p{{"seq", u64(a.pending->seq)}, {"head", PyJson::str(a.pending->head)}};
    // An empty list must be left out, not written as []: parse_anchor refuses an empty lines
    // array, and the whole anchor would then be unreadable.
    if (!a.pending->lines.empty()) {
      pyjson::Array lines;
      for (const std::string& h : a.pending->lines) lines.push_back(PyJson::str(h));
      p.emplace_back("lines", PyJson::array(std::move(lines)));
    }
    pending = PyJson::object(std::move(p));
  }
  m.emplace_back("pending", std::move(pending));
  m.emplace_back("runs", u64(a.runs));
  m.emplace_back("trials", u64(a.trials));
  m.emplace_back("missing_trials", u64(a.missing_trials));
  m.emplace_back("edited", a.edited ? PyJson::str(*a.edited) : PyJson::null());
  if (a.imported) m.emplace_back("imported", u64(*a.imported));
  if (a.edited_seq) m.emplace_back("edited_seq", u64(*a.edited_seq));
  if (a.trials_shown) m.emplace_back("trials_shown", u64(*a.trials_shown));
  if (!a.data.empty()) {
    pyjson::Array data;
    for (const auto& d : a.data) data.push_back(PyJson::str(d));
    m.emplace_back("data", PyJson::array(std::move(data)));
  }
  return pyjson::dumps_with(PyJson::object(std::move(m)), ",", ":");
}

// Stops at the first member that is wrong and returns its message, which read_anchor puts into the
// problem it reports. No partly filled anchor gets out.
std::expected<Anchor, std::string> parse_anchor(std::string_view text) {
  auto read = pyjson::loads(text);
  if (!read) return std::unexpected(read.error());
  const PyJson& v = *read;
  // The array form has positions 0 to 12, hence at most 13 items. A shorter array passes here and
  // fails below if a required position is absent; ten items are enough, because 10 to 12 are
  // optional.
  if (v.kind() != PyJson::Kind::Object && (v.kind() != PyJson::Kind::Array || v.as_array().size() > 13))
    return std::unexpected(std::string("invalid type: expected struct Anchor"));
  Anchor a;
  auto version = need_u64(v, "v", 0);
  if (!version) return std::unexpected(version.error());
  // Checked before the cast narrows to 32 bits. Without it 4294967296 would silently become
  // version 0.
  if (*version > UINT32_MAX) return std::unexpected(std::string("invalid value for `v`"));
  a.v = static_cast<std::uint32_t>(*version);
  auto id = need_str(v, "id", 1), path = need_str(v, "path", 2), genesis = need_str(v, "genesis", 3);
  for (auto* s : {&id, &path, &genesis})
    if (!*s) return std::unexpected(s->error());
  a.id = *id, a.path = *path, a.genesis = *genesis;
  auto seq = need_u64(v, "seq", 4);
  if (!seq) return std::unexpected(seq.error());
  a.seq = *seq;
  auto head = need_str(v, "head", 5);
  if (!head) return std::unexpected(head.error());
  a.head = *head;
  // An absent pending and a null one mean the same: no write was under way.
  if (const PyJson* p = member(v, "pending", 6); p != nullptr && !p->is_null()) {
    if (p->kind() != PyJson::Kind::Object && p->kind() != PyJson::Kind::Array)
      return std::unexpected(std::string("invalid type for `pending`"));
    auto ps = need_u64(*p, "seq", 0);
    auto ph = need_str(*p, "head", 1);
    if (!ps) return std::unexpected(ps.error());
    if (!ph) return std::unexpected(ph.error());
    a.pending = Pending{*ps, *ph, {}};
    // Only the object form of pending can carry lines; a third item in the array form is ignored.
    if (const PyJson* lines = p->kind() == PyJson::Kind::Object ? member(*p, "lines", 2) : nullptr;
        lines != nullptr && !lines->is_null()) {
      if (lines->kind() != PyJson::Kind::Array) return std::unexpected(std::string("invalid type for `lines`"));
      for (const PyJson& h : lines->as_array()) {
        if (h.kind() != PyJson::Kind::Str) return std::unexpected(std::string("invalid type for `lines`"));
        a.pending->lines.push_back(h.as_str());
      }
      // The head of a pending write is the hash of its last line, so lines [h1, h2] need head h2.
      // An empty list is tested first because back() on it would be undefined.
      if (a.pending->lines.empty() || a.pending->lines.back() != a.pending->head)
        return std::unexpected(std::string("invalid value for `lines`"));
    }
  }
  auto runs = need_u64(v, "runs", 7), trials = need_u64(v, "trials", 8), missing = need_u64(v, "missing_trials", 9);
  for (auto* n : {&runs, &trials, &missing})
    if (!*n) return std::unexpected(n->error());
  a.runs = *runs, a.trials = *trials, a.missing_trials = *missing;
  if (const PyJson* e = member(v, "edited", 10); e != nullptr && !e->is_null()) {
    if (e->kind() != PyJson::Kind::Str) return std::unexpected(std::string("invalid type for `edited`"));
    a.edited = e->as_str();
  }
  // Absent and null both leave the field unset, while a written 0 is kept as a value. anchor_text
  // keeps the same distinction by leaving out unset fields.
  for (auto [key, pos, out] : {std::tuple{"imported", 11, &a.imported}, std::tuple{"edited_seq", 12, &a.edited_seq}}) {
    const PyJson* m = member(v, key, static_cast<std::size_t>(pos));
    if (m == nullptr || m->is_null()) continue;
    auto n = as_u64(*m);
    if (!n) return std::unexpected(fmt::format("invalid type for `{}`", key));
    *out = *n;
  }
  // Members added later: only an anchor of the object form has them.
  if (v.kind() == PyJson::Kind::Object) {
    if (const PyJson* m = v.find("trials_shown"); m != nullptr && !m->is_null()) {
      a.trials_shown = as_u64(*m);
      if (!a.trials_shown) return std::unexpected(std::string("invalid type for `trials_shown`"));
    }
    if (const PyJson* m = v.find("data"); m != nullptr && !m->is_null()) {
      if (m->kind() != PyJson::Kind::Array) return std::unexpected(std::string("invalid type for `data`"));
      for (const auto& item : m->as_array()) {
        if (item.kind() != PyJson::Kind::Str) return std::unexpected(std::string("invalid type for `data`"));
        a.data.push_back(item.as_str());
      }
    }
  }
  return a;
}

}  // namespace chain

// Dereferences anchors_, so a caller must first check that an anchors folder is set, as
// read_anchor and write_anchor do.
fs::path Journal::anchor_file(const std::string& id) const { return *anchors_ / (id + ".json"); }

// Has three outcomes. Both parts are empty when there is no anchors folder or the read yields no
// content, only the problem is set when the file cannot be used, and only the anchor is set when
// it can. anchor_step treats the first as an unknown id and goes on to the indexes, but stops
// looking at the second.
std::pair<std::optional<chain::Anchor>, std::optional<chain::Problem>> Journal::read_anchor(const std::string& id) const {
  if (!anchors_) return {};
  const fs::path path = anchor_file(id);
  auto problem = [&](const std::string& why) {
    return chain::Problem{chain::ProblemKind::EditedBefore, std::nullopt,
                          fmt::format("anchor {} is unreadable: {}", display::path_text(path), why)};
  };
  auto bytes = chain::read_capped(path, kAnchorCap);
  if (!bytes) return {std::nullopt, problem(bytes.error().display())};
  if (!*bytes) return {};
  auto anchor = chain::parse_anchor(**bytes);
  if (!anchor) return {std::nullopt, problem(anchor.error())};
  // The file name and the id inside must agree. Otherwise an anchor file copied to another name
  // would vouch for the wrong project.
  if (anchor->id != id) return {std::nullopt, problem(fmt::format("it names id {}", anchor->id))};
  return {std::move(*anchor), std::nullopt};
}

// Without an anchors folder this succeeds and writes nothing, so success does not prove that an
// anchor is on disk.
std::expected<void, JournalError> Journal::write_anchor(const chain::Anchor& anchor, sys::FolderSync folder_sync) const {
  if (!anchors_) return {};
  if (auto made = make_folders(*anchors_); !made) return made;
  return chain::atomic_write(anchor_file(anchor.id), chain::anchor_text(anchor), chain::kSharedFile, folder_sync);
}

// An index is only a hint: an entry that cannot be read counts as no entry, and anchor_step then
// has one candidate fewer.
std::optional<std::string> Journal::read_index(std::string_view index, std::string_view key) const {
  if (!anchors_) return std::nullopt;
  auto id = chain::read_id_file(*anchors_ / index / key);
  if (!id) return std::nullopt;
  return *id;
}

std::expected<void, JournalError> Journal::write_index(std::string_view index, std::string_view key,
                                                       const std::string& id, bool replace) const {
  if (!anchors_) return {};
  const fs::path path = *anchors_ / index / key;
  auto present = chain::read_id_file(path);
  // An entry that already names this id is left alone, and one that names another id gives way
  // only when replace is set. With A stored, writing B keeps A unless replace is true. An absent
  // entry or a failed read goes on to the write.
  if (present && *present && (**present == id || !replace)) return {};
  if (auto made = make_folders(path.parent_path()); !made) return made;
  return chain::atomic_write(path, id);
}

// Tells a moved project from a copied one. It returns the anchor's path only if another folder
// there still holds a journal with the same id and the same first chained record. Every doubt
// along the way gives nullopt, which callers take as leave to use the anchor here.
std::optional<fs::path> Journal::live_elsewhere(const chain::Anchor& anchor, const std::string& id,
                                                const std::string& real_path, const std::string& hex_path) const {
  if (anchor.path == hex_path) return std::nullopt;
  auto decoded = unhex(anchor.path);
  if (!decoded) return std::nullopt;
  const fs::path other(*decoded);
  std::error_code ec;
  const fs::path resolved = fs::canonical(other, ec);
  // Resolving links first keeps a second route to this same folder from counting as another
  // project. When the path does not resolve, the checks below still run on it as written.
  if (!ec && (resolved.native() == real_path || resolved == fs::path(real_path))) return std::nullopt;
  const fs::path folder = other / ".quorvel" / "journal";
  auto other_id = chain::read_id_file(folder / "id");
  if (!other_id || !*other_id || **other_id != id) return std::nullopt;
  auto bytes = chain::read_capped(folder / "journal.jsonl", chain::kJournalCap);
  if (!bytes || !*bytes) return std::nullopt;
  // The line hashed below comes from this decoded text, so invalid UTF-8 is judged by its
  // replacement characters and not by the raw bytes.
  const std::string text = sys::lossy_utf8(**bytes, sys::Replace::maximal_prefix);
  for (std::string_view line : pyjson::splitlines(text)) {
    auto parsed = chain::parse_line(line);
    // The first chained line alone decides. Lines before it are skipped, and if its hash differs
    // from the genesis no later line is tried.
    if (chain::chained_prev(parsed) != nullptr) {
      if (chain::sha(line) == anchor.genesis) return other;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Works in two stages: find which id and anchor belong to this journal, then compare the records
// with that anchor. It needs scan.records filled and writes no files. What it learns goes into
// scan.ident, scan.anchor and scan.problems, and only a failed read of the id file is returned as
// an error.
std::expected<void, JournalError> Journal::anchor_step(chain::Scan& scan) const {
  using chain::ProblemKind;
  const std::string real = real_path_of(root_);
  const std::string here_hex = sys::hex(real);
  scan.ident = chain::Ident{here_hex, std::nullopt, false, false};
  const std::optional<std::string> first =
      scan.records.empty() ? std::nullopt : std::optional<std::string>(scan.records.front().hash);

  auto file_id = chain::read_id_file(id_file());
  if (!file_id) return std::unexpected(file_id.error());
  struct stat st;
  // Reached when no id could be had from the file. lstat looks at the entry itself, so even a
  // dangling link is reported as not an id, while a truly absent file is no problem.
  if (!*file_id && ::lstat(id_file().c_str(), &st) == 0)
    scan.problems.push_back({ProblemKind::IdChanged, std::nullopt, "the project id file .quorvel/journal/id is not an id"});

  // id_elsewhere means the id in the file belongs to another live project. settled means the
  // file's id decided the matter and the indexes are not searched.
  bool id_elsewhere = false;
  bool settled = false;
  if (*file_id) {
    const std::string& id = **file_id;
    auto [anchor, problem] = read_anchor(id);
    if (anchor) {
      auto other = live_elsewhere(*anchor, id, real, here_hex);
      if (!other) {
        // Also the case of a moved project: the anchor may name an old path, but no journal with
        // this id lives there any more.
        scan.anchor = std::move(*anchor);
        scan.ident.id = id;
        settled = true;
      } else if (first && *first == anchor->genesis) {
        // A copy starts with the same first record as the original. It keeps the anchor for the
        // checks below, but ident.id stays unset and rewrite_id is raised, so the two projects do
        // not go on sharing an id.
        scan.anchor = std::move(*anchor);
        scan.ident.rewrite_id = true;
        scan.ident.copy = true;
        settled = true;
      } else {
        scan.problems.push_back(
            {ProblemKind::IdChanged, std::nullopt,
             fmt::format("the project id {} belongs to the project at {}; this journal is not a copy of it", id,
                         display::path_text(*other))});
        id_elsewhere = true;
      }
    } else if (problem) {
      // The id is kept although its anchor cannot be read. scan.anchor stays empty, so the record
      // checks further down are skipped.
      scan.problems.push_back(std::move(*problem));
      scan.ident.id = id;
      settled = true;
    }
  }

  if (!settled) {
    // The genesis index comes before the path index, so a match on the journal's content wins over
    // a match on its location.
    std::vector<std::string> candidates;
    if (first)
      if (auto a = read_index("genesis", strip_prefix(*first))) candidates.push_back(*a);
    if (auto b = read_index("paths", hex_sha(here_hex))) candidates.push_back(*b);
    std::optional<std::string> chosen;
    for (const auto& candidate : candidates) {
      // The anchor for the id in the file was already looked up above, and it was either not there
      // or in use elsewhere.
      if (*file_id && candidate == **file_id) continue;
      auto [anchor, problem] = read_anchor(candidate);
      if (problem) scan.problems.push_back(std::move(*problem));
      if (anchor && !live_elsewhere(*anchor, candidate, real, here_hex)) {
        scan.anchor = std::move(*anchor);
        chosen = candidate;
        break;
      }
    }
    if (chosen) {
      scan.ident.id = *chosen;
      scan.ident.rewrite_id = true;
      // A folder with neither records nor an id file has nothing that changed, so it takes the
      // known id back silently. When the id is in use elsewhere, that problem has already been
      // reported.
      if (!id_elsewhere && (first || *file_id)) {
        const bool other_first = first != std::optional<std::string>(scan.anchor->genesis);
        scan.problems.push_back(
            {ProblemKind::IdChanged, std::nullopt,
             fmt::format("the project id is {}; Quorvel knew this journal as {}{}", file_id->value_or("missing"),
                         *chosen, other_first ? "; its first record is not the one Quorvel saw" : "")});
      }
    } else if (id_elsewhere) {
      // No id is set here: the one in the file is another project's, and no candidate took its
      // place.
      scan.ident.rewrite_id = true;
    } else {
      // No anchor is known at all. An id in the file is kept as it is; without one, rewrite_id
      // asks for it to be written.
      scan.ident.id = *file_id;
      scan.ident.rewrite_id = !*file_id;
    }
  }

  if (!scan.anchor) return {};
  const chain::Anchor& anchor = *scan.anchor;
  const std::uint64_t n = scan.records.size(), s = anchor.seq;
  // Searches backwards, so the last record with the anchored number is taken if that number occurs
  // twice. The loop tests i before lowering it, which lets it reach index 0 without wrapping and
  // makes it do nothing on an empty list.
  auto find_from_end = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = scan.records.size(); i-- > 0;)
      if (scan.records[i].seq == s) return i;
    return std::nullopt;
  };
  // The index of the first record the anchor does not cover. It stays unset when the anchored
  // record is wrong or absent, and the count of extra records is then skipped because it would
  // have no fixed start.
  std::optional<std::size_t> k;
  const std::string mismatch = fmt::format("record {} is not the one Quorvel wrote", s);
  if (s == 0) {
    k = 0;
  } else if (auto found = find_from_end()) {
    // With the anchor at 3 and records 1 to 5, the match is at index 2, k becomes 3, and two
    // records are left to explain.
    if (scan.records[*found].hash != anchor.head)
      scan.problems.push_back({ProblemKind::HeadMismatch, std::nullopt, mismatch});
    else
      k = *found + 1;
  } else if (scan.ident.copy) {
    // A copy may have been taken before the original reached the anchored record, so being behind
    // is no problem here. With the anchor at 10 and a copy of records 1 to 7, lead is 7 and
    // nothing is left over.
    std::size_t lead = 0;
    while (lead < scan.records.size() && scan.records[lead].seq <= s) ++lead;
    k = lead;
  } else {
    scan.problems.push_back({ProblemKind::BehindAnchor, std::nullopt,
                             fmt::format("the journal has {} records; Quorvel saw {}", n, s)});
  }
  if (k) {
    // Cannot wrap below zero, since k is never more than n in any branch above.
    const std::uint64_t after = n - *k;
    // A write the engine began and had not confirmed: its one record, or
    // the first records of a write of several, as the anchor names them.
    bool pending = false;
    if (after > 0 && anchor.pending) {
      const chain::Pending& p = *anchor.pending;
      // Without a list of lines the pending write was a single record, so exactly one extra record
      // may exist and both its number and its hash must match.
      if (p.lines.empty()) {
        pending = after == 1 && p.seq == scan.records.back().seq && p.head == scan.records.back().hash;
      } else if (after <= p.lines.size()) {
        // A write cut short leaves a leading part of its lines. With lines [h1, h2, h3] and two
        // extra records, these must be h1 and h2 in that order; a fourth record would make the
        // whole tail unanchored.
        pending = true;
        for (std::uint64_t i = 0; i < after; ++i) pending = pending && scan.records[*k + i].hash == p.lines[i];
      }
    }
    if (after > 0 && !pending)
      scan.problems.push_back({ProblemKind::Unanchored, std::nullopt,
                               fmt::format("{} record(s) after record {} were not written by Quorvel", after, s)});
  }
  // The mark is stored in the anchor, so an earlier edit is reported on each scan that uses this
  // anchor, even when the records now agree with it.
  if (anchor.edited)
    scan.problems.push_back(
        {ProblemKind::EditedBefore, std::nullopt, fmt::format("edited outside Quorvel earlier: {}", *anchor.edited)});
  return {};
}

}  // namespace qv
