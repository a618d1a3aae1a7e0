// The anchors of the trial ledgers: the ledger writer's own memory of each
// ledger, kept beside the user's other anchors, away from the ledger folder
// (<base>/anchors/ledger/<sha256 of the ledger folder's path>/<id>.json), in
// the chain files' anchor form: the seq and hash of the last line written,
// the trials counted ("trials", never lowered) and the datasets the ledger's
// trial lines name ("data:<64 hex>"). Every recorded line raises it once the
// line is synced; lines past it only ever add trials, so they are no damage.
//
// A ledger written before anchors were kept has none; it is read as it
// stands, and its anchor starts from what it holds at its next recording.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv-journal/chains/chain_file.h"
#include "qv-journal/ledger/ledger_line.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/store/journal_error.h"

namespace qv::ledger {

std::filesystem::path anchor_folder(const std::filesystem::path& ledger_folder);
std::filesystem::path anchor_path(const std::filesystem::path& ledger_folder, std::string_view id);
// The ids that have an anchor file, sorted; none when the folder cannot be listed.
std::vector<std::string> anchored_ids(const std::filesystem::path& ledger_folder);

// The trials the anchor counts, and the bare dataset hashes it names.
std::uint64_t anchored_trials(const shots::Anchor& anchor);
std::vector<std::string> anchored_data(const shots::Anchor& anchor);

// A ledger's anchor file: none when it is missing, else the anchor or why
// it cannot be used.
using AnchorRead = std::expected<std::optional<shots::Anchor>, std::string>;
AnchorRead read_anchor(const std::filesystem::path& ledger_folder, std::string_view id);

// The ledger's readable lines followed from its genesis link and measured
// against its anchor: its chain problems, and the anchor's (an unusable
// anchor is a problem; a missing one is not). The state keeps the anchor
// only when it was usable (then its v is 1). A reader without the lock
// reads the anchor before the ledger, so that a line recorded in between
// shows as a line past the anchor, never as a cut.
shots::ChainState check_anchored(std::string_view id, std::span<const ScannedLine> lines, AnchorRead anchor);

// Makes the anchors' folder, so that a recording that could keep no anchor
// refuses before it writes its line.
std::expected<void, JournalError> make_anchor_folder(const std::filesystem::path& ledger_folder);

// Raises the ledger's anchor once a trial line is synced. `lines` and
// `present` (its distinct trials) are the ledger as the recording read it
// under its lock, none for a new ledger; `line` and `hash` are the line
// written. The anchor then stands at that line, counts the trials before it
// and the new one, names the line's dataset (and, when it is the ledger's
// first anchor, every dataset the ledger holds) and notes the read's first
// problem as broken. A recording stopped before this write leaves a line
// past the anchor, which is no damage, and the next one counts it: so the
// write's own failure is left to the next recording.
void raise_anchor(const std::filesystem::path& ledger_folder, std::string_view id, std::span<const ScannedLine> lines,
                  std::uint64_t present, const LedgerLine& line, std::string_view hash);
// The anchor raise_anchor writes, raised from `anchor` as read; several
// lines written at once raise it one after another and write the last.
shots::Anchor raised_anchor(std::string_view id, std::span<const ScannedLine> lines, std::uint64_t present,
                            const LedgerLine& line, std::string_view hash, AnchorRead anchor);
// The same for a line that follows the one `before` was raised for, on a
// ledger that has not changed since: that anchor moved on to the line, as
// raised_anchor over the whole ledger would move it (the ledger's damage,
// if any, was noted in `before` already). `present` as for raised_anchor.
shots::Anchor raised_after(shots::Anchor before, std::uint64_t present, const LedgerLine& line, std::string_view hash);
void write_anchor(const std::filesystem::path& ledger_folder, std::string_view id, const shots::Anchor& anchor);

}  // namespace qv::ledger
