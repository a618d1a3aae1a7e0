/*
 * Measures a trial ledger's lines against the anchor file kept for it, and moves that anchor on as
 * lines are recorded. check_anchored turns lines and anchor into one state with its problems;
 * raised_anchor builds the next anchor from that state, and write_anchor stores it. raised_after
 * skips the check and moves on an anchor already in hand. Nothing is held in memory between calls,
 * so a caller syncs its line first and writes the anchor after it.
 */
#include "qv-journal/ledger/ledger_anchor.h"

#include <algorithm>

#include "qv-journal/ledger/folder_names.h"
#include "qv-journal/store/chain_files.h"
#include "qv-journal/store/display.h"
#include "qv-sys/hex_text.h"
#include "qv-sys/sha256.h"

namespace qv::ledger {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrials = "trials";
constexpr std::string_view kData = "data:";
constexpr std::string_view kEnding = ".json";

std::string data_mark(std::string_view dataset_sha256) {
  return std::string(kData) + std::string(sys::without_sha256_prefix(dataset_sha256));
}

}  // namespace

// The folder's path text gives the hash, so sibling ledger folders keep their anchors apart, and a
// ledger folder that is moved or renamed leaves its anchors behind.
fs::path anchor_folder(const fs::path& ledger_folder) {
  return ledger_folder.parent_path() / "anchors" / "ledger" / sys::sha256_hex(display::path_text(ledger_folder));
}

fs::path anchor_path(const fs::path& ledger_folder, std::string_view id) {
  return anchor_folder(ledger_folder) / (std::string(id) + std::string(kEnding));
}

std::vector<std::string> anchored_ids(const fs::path& ledger_folder) {
  std::vector<std::string> ids;
  for (std::string_view name : folder_names(anchor_folder(ledger_folder)).value_or(std::vector<std::string>{})) {
    if (!name.ends_with(kEnding)) continue;
    name.remove_suffix(kEnding.size());
    if (valid_id(name)) ids.emplace_back(name);
  }
  // Sorted after the ending is cut, because the ending can change the order: a-b.json sorts before
  // a.json, but a before a-b.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A missing count reads as 0, so an anchor just begun can go through the same max as an old one.
std::uint64_t anchored_trials(const shots::Anchor& anchor) {
  auto n = anchor.counts.find(std::string(kTrials));
  return n == anchor.counts.end() ? 0 : n->second;
}

std::vector<std::string> anchored_data(const shots::Anchor& anchor) {
  std::vector<std::string> out;
  for (const std::string& mark : anchor.marks)
    if (mark.starts_with(kData)) out.push_back(mark.substr(kData.size()));
  return out;
}

AnchorRead read_anchor(const fs::path& ledger_folder, std::string_view id) {
  return shots::read_anchor_file(anchor_path(ledger_folder, id));
}

shots::ChainState check_anchored(std::string_view id, std::span<const ScannedLine> lines, AnchorRead anchor) {
  shots::ChainState state;
  const std::string start = genesis(id);
  for (const ScannedLine& l : lines) shots::follow_line(state, l.line.seq, l.line.prev, l.hash, start);
  // A missing anchor takes neither branch, so the state's anchor keeps its default v.
  if (!anchor) state.problems.push_back({std::nullopt, std::move(anchor.error()), shots::ChainProblemKind::Anchor});
  else if (*anchor) shots::compare_with_anchor(state, std::move(**anchor));
  std::erase_if(state.problems,
                [](const shots::ChainProblem& p) { return p.kind == shots::ChainProblemKind::Unanchored; });
  return state;
}

std::expected<void, JournalError> make_anchor_folder(const fs::path& ledger_folder) {
  return chain::make_private_folders(anchor_folder(ledger_folder));
}

void raise_anchor(const fs::path& ledger_folder, std::string_view id, std::span<const ScannedLine> lines,
                  std::uint64_t present, const LedgerLine& line, std::string_view hash) {
  write_anchor(ledger_folder, id, raised_anchor(id, lines, present, line, hash, read_anchor(ledger_folder, id)));
}

void write_anchor(const fs::path& ledger_folder, std::string_view id, const shots::Anchor& anchor) {
  // Raised after the lines are synced: a crash that loses the rename keeps
  // the anchor before them, and lines past an anchor only add trials.
  (void)shots::write_anchor_file(anchor_path(ledger_folder, id), anchor, sys::FolderSync::by_caller);
}

shots::Anchor raised_anchor(std::string_view id, std::span<const ScannedLine> lines, std::uint64_t present,
                            const LedgerLine& line, std::string_view hash, AnchorRead before) {
  const shots::ChainState read = check_anchored(id, lines, std::move(before));
  // True for a missing anchor and for an unusable one alike; both start again from what the lines
  // hold.
  const bool adopted = read.anchor.v != 1;
  // The read's anchor with its first problem noted, moved on to the new line.
  shots::Anchor anchor = shots::pending_anchor(read, 0, {}, shots::Pending{line.seq, std::string(hash)});
  shots::settle(anchor);
  // The larger count wins, so lines cut from the ledger never lower it: an anchor at 5 over 4
  // present trials gives 6, and one at 3 over 4 gives 5. present must leave out the new line,
  // which is the + 1.
  anchor.raise(std::string(kTrials), std::max(anchored_trials(read.anchor), present) + 1);
  if (adopted)
    for (const ScannedLine& l : lines)
      if (l.line.dataset_sha256) anchor.marks.insert(data_mark(*l.line.dataset_sha256));
  if (line.dataset_sha256) anchor.marks.insert(data_mark(*line.dataset_sha256));
  return anchor;
}

shots::Anchor raised_after(shots::Anchor before, std::uint64_t present, const LedgerLine& line, std::string_view hash) {
  shots::Anchor anchor = std::move(before);
  anchor.seq = line.seq;
  anchor.head = std::string(hash);
  anchor.pending.reset();
  // With 4 present and the anchor at 5, two new trials in one write give 6, then 7.
  anchor.raise(std::string(kTrials), std::max(anchored_trials(anchor), present) + 1);
  if (line.dataset_sha256) anchor.marks.insert(data_mark(*line.dataset_sha256));
  return anchor;
}

}  // namespace qv::ledger
