// Vault: the per-user store of held-back data, the folder `vault` in the
// per-user base folder, out of every strategy run's reach.
//
// It holds one folder per held-back slice in `slices` (its data copy,
// refs.bin, slice.json) and the run folders of placed runs in `run`. A slice
// counts only when its record hashes to its slice anchor, which lies outside
// the vault in the per-user anchors folder; anything that does not check is
// invisible and raises the scan's `broken` flag. Callers run on the blocking
// pool; slice registration holds <vault>/slices.lock around its scan and write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv-journal/chains/idea_log.h"
#include "qv-journal/chains/shot_ledger.h"
#include "qv-journal/ledger/value_joins.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault_error.h"

namespace qv::vault {

struct CheckedSlice {
  SliceRecord record;
};

struct ScanResult {
  std::vector<CheckedSlice> slices;  // by (created_ns, slice_id)
  bool broken = false;               // some slice folder or anchor did not check
};

// Family id and the records of its slices, in order of first appearance.
using FamilyList = std::vector<std::pair<std::string, std::vector<SliceRecord>>>;

class Vault {
 public:
  // Makes the folder and its `slices` and `run` folders (0700, with missing
  // parents), resolves it, and the first time in the process sweeps stale
  // run folders.
  static std::expected<Vault, VaultError> at(const std::filesystem::path& path);
  // The vault of the per-user base folder; vault_unavailable without one.
  static std::expected<Vault, VaultError> open();
  // The vault only when its folder exists already; never makes it.
  static std::optional<Vault> existing();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path slices_folder() const { return root_ / "slices"; }
  std::filesystem::path run_base() const { return root_ / "run"; }

  // This vault's folder of slice anchors, anchors/slices/<hex of the root>,
  // made owner-only when missing; none without an anchors folder.
  std::optional<std::filesystem::path> slice_anchors() const;

  ScanResult scan() const;
  FamilyList families() const;

  // The trials of the user's ledgers whose data joins the visible data of
  // the slices of the given families (and of `extra`, a slice not stored
  // yet): a trial that covers held-back bars of the same data was tried on
  // the tail. A check over its work limit counts the trial (fail closed).
  // None when the count could not be made (no base folder, an unreadable or
  // busy ledger store, a slice without a visible part, an erroring ledger):
  // callers must not read that as an untested tail.
  std::optional<std::uint64_t> n_seen_with(const std::vector<std::string>& family_ids,
                                           const std::optional<SliceRecord>& extra, value::Limits limits = {}) const;

  // The bytes of a file of the slice's folder when their SHA-256 is the
  // expected one; data_changed otherwise (and for a harness slice's link).
  std::expected<std::string, VaultError> checked(const SliceRecord& record, std::string_view name,
                                                 const std::optional<std::string>& expected_sha256) const;
  // The slice's visible part: the data copy of a first-sight slice, checked
  // against data_sha256; visible.csv of a harness slice, against discovery_sha256.
  std::expected<std::string, VaultError> visible_bytes(const SliceRecord& record) const;

  // Stores a new slice: its folder, data copy, visible.csv when given and
  // refs.bin (each written once, 0600), then its record through its anchor.
  // Files written before a failure stay; without an anchor they are invisible.
  // The project's ideas chain and this vault's shots chain, each anchored in
  // the per-user anchors folder; trial_count_unverified without one.
  static std::expected<ideas::IdeaLog, VaultError> ideas(const std::filesystem::path& project);
  std::expected<shots::ShotLedger, VaultError> shots() const;

  std::expected<SliceRecord, VaultError> write_slice(SliceRecord record, std::vector<std::string> family_ids,
                                                     std::string_view data, const std::optional<std::string>& visible,
                                                     std::string_view refs) const;

 private:
  explicit Vault(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
};

}  // namespace qv::vault
