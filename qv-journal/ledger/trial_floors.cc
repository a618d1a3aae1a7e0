/*
 * Counts the distinct trials that a folder's ledgers hold on the requested datasets, plus those
 * their anchors counted but the files no longer show. reach() merges dataset names into groups
 * through link files, anchors and the ledgers themselves; counted_floor() then keeps the ledgers
 * whose group holds a requested name, unites their keys and adds the missing trials. Anchors are
 * read before ledgers, and group roots are compared only after all the joins. account_trials()
 * stands apart: it totals the whole folder without grouping or removing shared keys.
 */
#include "qv-journal/ledger/trial_floors.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "qv-journal/chains/chain_integrity.h"
#include "qv-journal/journal/journal.h"
#include "qv-journal/ledger/family_file.h"
#include "qv-journal/ledger/folder_names.h"
#include "qv-journal/ledger/ledger_anchor.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/chain_hash.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/saturating.h"
#include "qv-sys/utf8.h"

namespace qv::forward {

namespace {

namespace fs = std::filesystem;

// Names are stripped of their prefix before they become nodes, so that both spellings of a
// fingerprint land on the same one.
std::string bare(std::string_view fingerprint) { return std::string(sys::without_sha256_prefix(fingerprint)); }

// The file's text when it is there, within the cap and UTF-8.
std::optional<std::string> read_text(const fs::path& path, std::size_t cap) {
  auto bytes = chain::read_capped(path, cap);
  if (!bytes || !*bytes || !sys::is_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

bool is_link_entry(std::string_view line) { return ledger::is_hex64(line); }

// A ledger file whose raw text names some dataset. The claimed flag makes sure that it is read and
// joined at most once.
struct Candidate {
  fs::path path;
  std::string id;
  std::vector<std::string> names;
  bool claimed = false;
};

// A claimed ledger: the dataset its first trial line names, its keys and its
// chain, and whether that chain is every line of the file.
struct Claimed {
  // A node, not a root: later joins may move its root, so it goes through root() whenever it is
  // compared.
  std::size_t anchor = 0;
  std::set<std::string> keys;
  Chain chain;
  bool whole = false;
};

using sys::saturating_add;

// What one ledger that the floor counted shows against its anchor, read
// before the ledger (the floor takes no lock): its problems, and the trials
// its anchor counts beyond its readable chain.
std::uint64_t add_damage(const std::string& id, const Chain& chain, std::uint64_t present, ledger::AnchorRead anchor,
                         chain::LedgerDamage& damage) {
  shots::ChainState state = ledger::check_anchored(id, chain.lines, std::move(anchor));
  // The break goes in front of the problems that the anchor check found.
  if (chain.stopped_at)
    state.problems.insert(state.problems.begin(),
                          {std::nullopt, fmt::format("line {} does not follow the line before it", *chain.stopped_at),
                           shots::ChainProblemKind::ChainBreak});
  for (auto& p : shots::journal_problems("trial ledger " + id, state.problems)) damage.problems.push_back(std::move(p));
  const std::uint64_t anchored = state.anchor.v == 1 ? ledger::anchored_trials(state.anchor) : 0;
  // The comparison keeps the unsigned subtraction from wrapping: 12 anchored and 9 present give 3
  // missing, while 9 anchored and 12 present give 0.
  return anchored > present ? anchored - present : 0;
}

// The trial keys a ledger holds: its readable chain's and, when it has an
// anchor, those of its trial lines after a break in the chain.
std::set<std::string> ledger_keys(std::string_view text, std::string_view id, const Chain& chain, bool anchored) {
  std::set<std::string> keys;
  for (const auto& l : chain.lines)
    if (l.line.trial_key) keys.insert(*l.line.trial_key);
  if (!anchored || !chain.stopped_at) return keys;
  // Lines are numbered from 1 as in chain_of, so that the scan takes up at the very line that
  // broke the chain. From there a line counts if it parses as a trial of this ledger, whatever its
  // sequence number or previous hash; an unended last line is ignored.
  for (std::uint64_t number = 1;; ++number) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view piece = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    if (number < *chain.stopped_at) continue;
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    auto line = LedgerLine::parse(piece);
    if (line && line->kind == LineKind::trial && line->ledger == id && line->trial_key) keys.insert(*line->trial_key);
  }
  return keys;
}

}  // namespace

// A new name gets the next free index and starts as its own root.
std::size_t Sets::node(const std::string& text) {
  auto [it, fresh] = index_.try_emplace(text, parent_.size());
  if (fresh) parent_.push_back(it->second);
  return it->second;
}

// Looks a name up without adding it, so that testing a candidate's names leaves the sets
// unchanged.
const std::size_t* Sets::find_node(const std::string& text) const {
  auto it = index_.find(text);
  return it == index_.end() ? nullptr : &it->second;
}

// Follows parents to the root and points visited nodes at their grandparents on the way, which
// shortens later walks. With parents 3 to 2 to 1 to 0, root(3) leaves 3 pointing at 1 and returns
// 0.
std::size_t Sets::root(std::size_t i) {
  while (parent_[i] != i) {
    parent_[i] = parent_[parent_[i]];
    i = parent_[i];
  }
  return i;
}

std::vector<std::string> Sets::group(std::size_t i) {
  const std::size_t r = root(i);
  std::vector<std::string> out;
  for (const auto& [text, n] : index_)
    if (root(n) == r) out.push_back(text);
  std::sort(out.begin(), out.end());
  return out;
}

// Adds names not yet present, so joining a name with itself just creates its node. The smaller
// root wins, which keeps a parent's index at or below its child's and rules out cycles.
void Sets::join(const std::string& a, const std::string& b) {
  const std::size_t ra = root(node(a)), rb = root(node(b));
  if (ra != rb) parent_[std::max(ra, rb)] = std::min(ra, rb);
}

// Distinct keys plus missing trials, held at the maximum instead of wrapping: 40 keys and 3
// missing give 43.
std::uint64_t floor_trials(std::uint64_t keys, const chain::LedgerDamage& damage) {
  return saturating_add(keys, damage.missing);
}

std::expected<std::vector<std::string>, JournalError> floor_fingerprints(const fs::path& project,
                                                                         const std::vector<std::string>& extra,
                                                                         std::chrono::nanoseconds lock_wait,
                                                                         const std::optional<fs::path>& anchors) {
  Journal journal(project, anchors);
  // The wait has to be set before the fingerprints are read, as that call is the one it should
  // govern.
  journal.lock_timeout = lock_wait;
  auto fingerprints = journal.data_fingerprints();
  if (!fingerprints) return std::unexpected(fingerprints.error());
  fingerprints->insert(fingerprints->end(), extra.begin(), extra.end());
  // unique() drops only neighbouring duplicates, so the sort must come first.
  std::sort(fingerprints->begin(), fingerprints->end());
  fingerprints->erase(std::unique(fingerprints->begin(), fingerprints->end()), fingerprints->end());
  return fingerprints;
}

std::expected<Floor, JournalError> journal_floor(const fs::path& project, const fs::path& ledger_folder,
                                                 const std::vector<std::string>& extra,
                                                 std::chrono::nanoseconds lock_wait,
                                                 const std::optional<fs::path>& anchors) {
  auto fingerprints = floor_fingerprints(project, extra, lock_wait, anchors);
  if (!fingerprints) return std::unexpected(fingerprints.error());
  return ledger_floor(ledger_folder, *fingerprints);
}

namespace {

// The requested fingerprints' nodes after every tie of the folder was made:
// the ".links" files', the anchors' and those of the ledgers the request
// reaches, with each reached ledger's trial keys under its first trial
// line's dataset, and every anchor as read (before any ledger).
struct Reach {
  Sets sets;
  std::vector<std::size_t> asked;
  std::map<std::string, Claimed> claimed;
  std::map<std::string, ledger::AnchorRead> anchors;
  std::map<std::string, std::size_t> anchored;  // the node of each usable anchor's data
};

// Builds the groups in a fixed order: requested names, link files, anchors, then ledgers, which
// are claimed according to the groups made so far. Files that cannot be read as text are passed
// over.
Reach reach(const fs::path& ledger_folder, const std::vector<std::string>& fingerprints) {
  Reach out;
  Sets& sets = out.sets;
  for (const auto& f : fingerprints) out.asked.push_back(sets.node(bare(f)));

  std::vector<std::pair<std::string, std::string>> ties;
  for (const auto& key : same_data::shas_with(ledger_folder, ".links")) {
    auto text = read_text(ledger_folder / (key + ".links"), kLinksCap);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      // A last line without a newline still counts, but a carriage return is dropped only where a
      // newline follows it.
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (is_link_entry(line)) ties.emplace_back(key, line);
    }
  }
  for (const auto& [a, b] : ties) sets.join(a, b);

  // The anchors are read before any ledger. One ties the datasets its
  // ledger's trial lines named, so a ledger that is gone is still reached.
  for (const std::string& id : ledger::anchored_ids(ledger_folder)) {
    // The result is stored even when the read failed or found nothing, so that the damage check
    // later sees the same outcome.
    const auto& anchor = out.anchors.emplace(id, ledger::read_anchor(ledger_folder, id)).first->second;
    if (!anchor || !*anchor) continue;
    const std::vector<std::string> named = ledger::anchored_data(**anchor);
    if (named.empty()) continue;
    // The first pass joins the front name with itself, so an anchor that names a single dataset
    // gets its node too.
    for (const auto& n : named) sets.join(named.front(), n);
    out.anchored.emplace(id, sets.node(named.front()));
  }

  std::vector<Candidate> candidates;
  for (auto& path : ledger_paths(ledger_folder)) {
    auto text = read_text(path, ledger::kLedgerCap);
    if (!text) continue;
    // The names come from the raw text, so a ledger with a broken chain can still be a candidate.
    // The text is not kept; a claimed ledger is read again.
    auto names = named_data(*text);
    std::string id = path.stem().string();
    if (!names.empty()) candidates.push_back({std::move(path), std::move(id), std::move(names)});
  }

  auto reaches_request = [&](const std::string& name) {
    const std::size_t* n = sets.find_node(name);
    if (!n) return false;
    const std::size_t r = sets.root(*n);
    return std::any_of(out.asked.begin(), out.asked.end(), [&](std::size_t a) { return sets.root(a) == r; });
  };
  // A claimed ledger may tie in datasets that make an earlier candidate reachable, so passes
  // repeat until one claims nothing. Say A is requested, the first ledger names B and C, and the
  // second A and B: pass one claims the second and joins A with B, and pass two claims the first.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto& c : candidates) {
      if (c.claimed || !std::any_of(c.names.begin(), c.names.end(), reaches_request)) continue;
      // Set before the read, so that a file that has become unreadable is not tried again in the
      // next pass.
      c.claimed = progress = true;
      auto text = read_text(c.path, ledger::kLedgerCap);
      if (!text) continue;
      Chain chain = chain_of(*text);
      std::optional<std::string> anchor;
      // Only trial lines of the verified chain join datasets. A name found elsewhere in the text
      // can get a ledger claimed without tying it to the request, which is why counted_floor()
      // tests the group again.
      for (const auto& l : chain.lines) {
        if (l.line.kind != LineKind::trial || !l.line.dataset_sha256) continue;
        if (!anchor) anchor = bare(*l.line.dataset_sha256);
        else sets.join(*anchor, bare(*l.line.dataset_sha256));
      }
      if (!anchor) continue;
      const auto read = out.anchors.find(c.id);
      const bool anchored = read != out.anchors.end() && read->second && *read->second;
      std::set<std::string> keys = ledger_keys(*text, c.id, chain, anchored);
      // chain_of() passes over an unended last line without marking a stop, so the final newline
      // is checked as well.
      const bool whole = !chain.stopped_at && text->ends_with('\n');
      out.claimed.insert_or_assign(c.id, Claimed{sets.node(*anchor), std::move(keys), std::move(chain), whole});
    }
  }
  return out;
}

}  // namespace

Floor ledger_floor(const fs::path& ledger_folder, const std::vector<std::string>& fingerprints) {
  return counted_floor(ledger_folder, fingerprints).floor;
}

// Works on the finished groups from reach(). An empty request gives an empty result without
// touching the folder.
Counted counted_floor(const fs::path& ledger_folder, const std::vector<std::string>& fingerprints) {
  if (fingerprints.empty()) return {};
  Reach r = reach(ledger_folder, fingerprints);
  std::set<std::size_t> roots;
  for (std::size_t a : r.asked) roots.insert(r.sets.root(a));
  auto counts = [&](std::size_t node) { return roots.contains(r.sets.root(node)); };
  // Gives a copy of the anchor as read before the ledgers, since add_damage() consumes its
  // argument; a ledger without an anchor gets an empty one.
  auto anchor_of = [&r](const std::string& id) {
    auto found = r.anchors.find(id);
    return found == r.anchors.end() ? ledger::AnchorRead(std::nullopt) : found->second;
  };
  // The ledgers the count stands on: those whose keys count, and those
  // whose anchor reaches the request (whatever their file now holds), with
  // the trials each holds.
  std::set<std::string> counted;
  std::map<std::string, std::optional<std::pair<const Chain*, std::uint64_t>>> reached;
  for (auto& [id, c] : r.claimed)
    if (counts(c.anchor)) {
      // The size must be taken before the merge, which moves keys out of the ledger's set. With
      // {a, b} and then {b, c}, the second ledger holds 2 trials, yet only c moves and b stays
      // behind.
      reached.emplace(id, std::pair{&c.chain, c.keys.size()});
      counted.merge(c.keys);
    }
  // emplace() leaves an existing entry alone, so a ledger already reached through its own lines
  // keeps its chain and count.
  for (const auto& [id, node] : r.anchored)
    if (counts(node)) reached.emplace(id, std::nullopt);

  Counted all;
  Floor& out = all.floor;
  for (const auto& [id, held] : reached) {
    std::uint64_t lost = 0;
    if (held) {
      lost = add_damage(id, *held->first, held->second, anchor_of(id), out.damage);
    } else {
      // Reached only through its anchor: its lines no longer tie it to the
      // request, but the anchor does, so the trials it still holds count.
      auto text = read_text(LedgerStore::jsonl(ledger_folder, id), ledger::kLedgerCap);
      // A ledger file that is gone or unreadable becomes an empty chain with no keys, so all the
      // trials its anchor counted are missing.
      const Chain chain = text ? chain_of(*text) : Chain{};
      std::set<std::string> keys = text ? ledger_keys(*text, id, chain, true) : std::set<std::string>{};
      lost = add_damage(id, chain, keys.size(), anchor_of(id), out.damage);
      counted.merge(keys);
    }
    out.damage.missing = saturating_add(out.damage.missing, lost);
  }
  // Needs the loop above to be done: both the united keys and the missing count grow in it. A key
  // shared by several ledgers counts once.
  out.trials = floor_trials(counted.size(), out.damage);
  // Taking the smallest key out each time moves the strings instead of copying them and leaves the
  // list sorted.
  out.keys.reserve(counted.size());
  while (!counted.empty()) out.keys.push_back(std::move(counted.extract(counted.begin()).value()));
  // Lists the ledgers tied to the request by their own trial lines; those reached through an
  // anchor alone add trials but are not named here.
  for (const auto& [id, c] : r.claimed)
    if (counts(c.anchor)) {
      all.ledgers.insert(id);
      if (c.whole) all.whole.insert(id);
    }
  return all;
}

// The sorted names in the fingerprint's group. The fingerprint itself is among them, without its
// prefix, even when the folder ties it to nothing.
std::vector<std::string> same_data(const fs::path& ledger_folder, std::string_view fingerprint) {
  Reach r = reach(ledger_folder, {std::string(fingerprint)});
  return r.sets.group(r.asked.front());
}

std::uint64_t account_trials(const fs::path& ledger_folder) {
  // Each ledger counts what its chain shows or its anchor counted, whichever is more.
  std::map<std::string, std::uint64_t> trials;
  for (const auto& path : ledger_paths(ledger_folder)) {
    auto text = read_text(path, ledger::kLedgerCap);
    if (!text) continue;
    const Chain chain = chain_of(*text);
    // Trial lines carry a running count, so the last line of the verified chain is enough.
    if (!chain.lines.empty()) trials[path.stem().string()] = chain.lines.back().line.trials;
  }
  for (const std::string& id : ledger::anchored_ids(ledger_folder)) {
    auto anchor = ledger::read_anchor(ledger_folder, id);
    if (!anchor || !*anchor) continue;
    // Indexing creates a zero entry for an anchor whose ledger gave no count, so its trials still
    // enter the total. A chain showing 8 and an anchor counting 10 give 10.
    std::uint64_t& n = trials[id];
    n = std::max(n, ledger::anchored_trials(**anchor));
  }
  std::uint64_t total = 0;
  for (const auto& [id, n] : trials) total = saturating_add(total, n);
  return total;
}

// Keeps names made of a valid ledger id and the six-character ending, in sorted order; the length
// test comes first so that the id is never empty. A folder that cannot be listed gives no paths.
std::vector<fs::path> ledger_paths(const fs::path& ledger_folder) {
  std::vector<std::string> names = ledger::folder_names(ledger_folder).value_or(std::vector<std::string>{});
  std::erase_if(names, [](std::string_view name) {
    return name.size() <= 6 || !name.ends_with(".jsonl") || !ledger::valid_id(name.substr(0, name.size() - 6));
  });
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const auto& n : names) out.push_back(ledger_folder / n);
  return out;
}

// Reads lines as long as each follows the one before: first an open line with a valid id, then
// trials of that same ledger, numbered from 1 without gaps and carrying the previous line's hash.
// The first line that fails sets stopped_at and ends the chain. An unended last line ends it
// without a stop.
Chain chain_of(std::string_view text) {
  Chain chain;
  std::string expected_prev;
  for (std::uint64_t number = 1;; ++number) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    std::string_view piece = text.substr(0, nl);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    auto line = LedgerLine::parse(piece);
    const bool follows = line && (number == 1 ? line->kind == LineKind::open && ledger::valid_id(line->ledger)
                                              : line->kind == LineKind::trial &&
                                                    line->ledger == chain.lines.front().line.ledger);
    // The first line has no predecessor, so its previous hash is checked against a value derived
    // from the ledger id.
    if (follows && number == 1) expected_prev = ledger::genesis(line->ledger);
    // The test of follows must stay first: it is false when the line did not parse, and the other
    // two read the line.
    if (!follows || line->seq != number || line->prev != expected_prev) {
      chain.stopped_at = number;
      break;
    }
    text.remove_prefix(nl + 1);
    // The hash covers the line without its line ending, so a carriage return before the newline
    // does not break the chain.
    expected_prev = chain::sha(piece);
    chain.lines.push_back({std::move(*line), expected_prev});
  }
  return chain;
}

// Searches the text for the field instead of parsing lines, so names in damaged lines are found
// too. It takes 64 bytes without checking that they are hex digits, and returns them sorted and
// without duplicates.
std::vector<std::string> named_data(std::string_view text) {
  constexpr std::string_view kField = "\"dataset_sha256\":\"";
  std::vector<std::string> names;
  for (std::size_t at = text.find(kField); at != std::string_view::npos; at = text.find(kField, at)) {
    at += kField.size();
    const std::string_view rest = sys::without_sha256_prefix(text.substr(at));
    // The 64th byte must end a character: the next byte is no continuation.
    if (rest.size() >= 64 && (rest.size() == 64 || (static_cast<unsigned char>(rest[64]) & 0xC0) != 0x80))
      names.emplace_back(rest.substr(0, 64));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qv::forward
