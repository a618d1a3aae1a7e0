// A slice's own files: written once when the slice is stored, read back only
// with their hashes checked.
#include <sys/stat.h>

#include "qv-journal/store/chain_files.h"
#include "qv-journal/vault/private_write.h"
#include "qv-journal/vault/slice_anchor.h"
#include "qv-journal/vault/vault.h"
#include "qv-sys/sha256.h"

namespace qv::vault {

namespace fs = std::filesystem;

namespace {

// Above any data file the loader takes.
constexpr size_t kDataCap = size_t{4} << 30;

// The file's bytes; links followed, since a first-sight copy is judged by its hash alone.
std::optional<std::string> read_following(const fs::path& path) {
  std::error_code ec;
  // Links are resolved first because read_capped refuses a path that is itself a link. A missing
  // file or a dangling link fails here.
  fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto bytes = chain::read_capped(target, kDataCap);
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

}  // namespace

// Reads one file of the slice and returns it only if its SHA-256 is the expected one. A file that
// can't be read, a record without that hash and a mismatch all give the same data_changed error.
// The hash is taken over the very bytes returned, so a later change on disk can't slip in between
// check and use.
std::expected<std::string, VaultError> Vault::checked(const SliceRecord& record, std::string_view name,
                                                      const std::optional<std::string>& expected_sha256) const {
  const fs::path path = slices_folder() / record.slice_id / name;
  std::optional<std::string> bytes;
  if (record.origin == Origin::harness) {
    auto read = chain::read_capped(path, kDataCap);  // refuses a link and anything but a regular file
    if (read && *read) bytes = std::move(**read);
  } else {
    bytes = read_following(path);
  }
  if (!bytes || !expected_sha256 || sys::sha256_hex(*bytes) != *expected_sha256) return std::unexpected(data_changed());
  return std::move(*bytes);
}

// A harness slice gives out its separate visible.csv. Any other slice gives out its whole data
// copy, tail included, and it is parse_visible that counts the rows before the boundary.
std::expected<std::string, VaultError> Vault::visible_bytes(const SliceRecord& record) const {
  if (record.origin == Origin::harness) return checked(record, "visible.csv", record.discovery_sha256);
  return checked(record, data_name(record.data_path), record.data_sha256);
}

// Stores the slice's data files first and the record last, so slice.json appears only after the
// files beside it are written and synced. A failure on the way leaves the earlier files in place.
std::expected<SliceRecord, VaultError> Vault::write_slice(SliceRecord record, std::vector<std::string> family_ids,
                                                          std::string_view data,
                                                          const std::optional<std::string>& visible,
                                                          std::string_view refs) const {
  // This and the anchors test come before the slice's folder is made, so a refusal leaves no
  // half-filled slice. A record without the hash is refused too.
  if (!record.refs_sha256 || *record.refs_sha256 != sys::sha256_hex(refs))
    return std::unexpected(internal("a new slice's refs_sha256 is not its refs.bin"));
  auto anchors = slice_anchors();
  if (!anchors) return std::unexpected(anchors_unavailable());
  const fs::path folder = slices_folder() / record.slice_id;
  if (auto made = chain::make_private_folders(folder); !made) return std::unexpected(internal(made.error().display()));
  auto put = [&](const std::string& name, std::string_view bytes) -> std::optional<VaultError> {
    if (auto w = write_private(folder / name, bytes); !w) return internal(w.error().display());
    return std::nullopt;
  };
  // visible_bytes derives the name from data_path in the same way, which is how it finds this file
  // again.
  if (auto e = put(data_name(record.data_path), data)) return std::unexpected(*e);
  if (visible)
    if (auto e = put("visible.csv", *visible)) return std::unexpected(*e);
  if (auto e = put("refs.bin", refs)) return std::unexpected(*e);
  // Built before the record is moved from below, since it needs the slice id.
  const fs::path anchor = *anchors / record.slice_id;
  return write_slice_anchor(folder, anchor, std::move(record), std::move(family_ids));
}

}  // namespace qv::vault
