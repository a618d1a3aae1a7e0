// Trial floors: how many distinct trials the user's ledgers hold on the same
// data as a set of datasets, following ties through ".links" files and
// through ledgers whose trial lines name several datasets. Only reads, takes
// no lock, and skips whatever cannot be read; only the project journal's own
// read can fail. The ledgers' anchors keep the counts from dropping: a
// ledger behind its anchor, gone, or with a broken chain adds the trials its
// anchor counts that it no longer shows, and its problems are handed back
// for the integrity report of every view that shows the count. A ledger
// with an anchor also counts the trial lines after a break in its chain
// (those only ever add trials), so that a trial recorded after the damage
// is counted and the trials shown missing stay what the damage took.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <set>
#include <unordered_map>
#include <vector>

#include "qv-journal/journal/journal_scan.h"
#include "qv-journal/ledger/ledger_store.h"
#include "qv-journal/store/journal_error.h"

namespace qv::forward {

inline constexpr std::size_t kLinksCap = 8'388'608;

// Union-find over texts; a new text's index is the count before it.
class Sets {
 public:
  std::size_t node(const std::string& text);
  const std::size_t* find_node(const std::string& text) const;
  std::size_t root(std::size_t i);
  // Every text tied to the one at index i, sorted.
  std::vector<std::string> group(std::size_t i);
  void join(const std::string& a, const std::string& b);

 private:
  std::vector<std::size_t> parent_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The readable start of a ledger: its lines up to the first that does not
// continue the chain; an unterminated last line is never read. stopped_at
// is the number of the first whole line left unread, when there is one.
struct Chain {
  std::vector<ledger::ScannedLine> lines;
  std::optional<std::uint64_t> stopped_at;
};

// The trials counted on the data, what the ledgers that were counted show
// of damage, and the trial keys they hold (sorted), so that a recording can
// tell whether its trial is new to them.
struct Floor {
  std::uint64_t trials = 0;
  chain::LedgerDamage damage;
  std::vector<std::string> keys;
};

// What a floor counted (its keys are the floor's), the ledgers that gave
// them, and those of them whose chain is every line of the file (ending
// with a line feed), to which a new line adds just its key.
struct Counted {
  Floor floor;
  std::set<std::string> ledgers;
  std::set<std::string> whole;
};

// The floor's count of keys and missing trials.
std::uint64_t floor_trials(std::uint64_t keys, const chain::LedgerDamage& damage);

// With an anchors folder, the data the journal's anchor names counts too:
// a journal that lost its lines still reaches the ledgers of their data.
std::expected<Floor, JournalError> journal_floor(const std::filesystem::path& project,
                                                 const std::filesystem::path& ledger_folder,
                                                 const std::vector<std::string>& extra,
                                                 std::chrono::nanoseconds lock_wait,
                                                 const std::optional<std::filesystem::path>& anchors = std::nullopt);
Floor ledger_floor(const std::filesystem::path& ledger_folder, const std::vector<std::string>& fingerprints);
Counted counted_floor(const std::filesystem::path& ledger_folder, const std::vector<std::string>& fingerprints);
// The project journal's data fingerprints (with the anchor's, given the
// anchors folder) with the extra ones, sorted, each once.
std::expected<std::vector<std::string>, JournalError> floor_fingerprints(
    const std::filesystem::path& project, const std::vector<std::string>& extra, std::chrono::nanoseconds lock_wait,
    const std::optional<std::filesystem::path>& anchors = std::nullopt);
// The datasets the ledgers (and their anchors) tie to this fingerprint,
// itself among them, as bare 64-digit fingerprints, sorted.
std::vector<std::string> same_data(const std::filesystem::path& ledger_folder, std::string_view fingerprint);
std::uint64_t account_trials(const std::filesystem::path& ledger_folder);
std::vector<std::filesystem::path> ledger_paths(const std::filesystem::path& ledger_folder);
Chain chain_of(std::string_view text);
std::vector<std::string> named_data(std::string_view text);

}  // namespace qv::forward
