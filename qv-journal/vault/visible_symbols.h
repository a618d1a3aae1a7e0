// Which symbols of a slice's data are visible: those with a finite close,
// counting only bars before the cut when asked. Two or more make a slice a
// panel. The count is kept per slice for the life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qv-data/frame/frame.h"
#include "qv-journal/vault/slice_record.h"
#include "qv-journal/vault/vault.h"
#include "qv-journal/vault/vault_error.h"

namespace qv::confirm::visible {

// In the close panel's symbol order; data_changed when the data has no close
// prices to make a panel of.
std::expected<std::vector<std::string>, vault::VaultError> visible_symbols(const Dataset& dataset, bool only_before,
                                                                          std::int64_t cut);

}  // namespace qv::confirm::visible

namespace qv::confirm {

// The visible symbols of the whole data, counted.
std::expected<std::size_t, vault::VaultError> visible_k_of_cut(const Dataset& dataset);

struct StoredVisible {
  bool panel = false;  // at least two visible symbols
  std::size_t symbols = 0;
  friend bool operator==(const StoredVisible&, const StoredVisible&) = default;
};

// The slice's visible-symbol count, kept for the process once read from its
// checked visible part; (false, 0), and nothing kept, when it cannot be read.
StoredVisible stored_visible(const vault::Vault& vault, const vault::SliceRecord& record);

}  // namespace qv::confirm

namespace qv::confirm::shot {

// What a slice's visible count is kept under.
struct VisibleKey {
  std::string slice_id;
  std::string data_sha256;
  std::int64_t boundary_ns = 0;
  bool harness = false;
  auto operator<=>(const VisibleKey&) const = default;
};

// The process-wide kept-visible table: one mutex, held for a lookup or an
// insert only.
void keep_visible(const VisibleKey& key, std::size_t symbols);
std::optional<std::size_t> kept_visible(const VisibleKey& key);

}  // namespace qv::confirm::shot
