// Listing the vault's slices and checking each against its slice anchor.
#include <dirent.h>

#include <algorithm>
#include <set>

#include "qv-journal/store/chain_hash.h"
#include "qv-journal/vault/slice_anchor.h"
#include "qv-journal/vault/vault.h"
#include "qv-sys/sha256.h"

namespace qv::vault {

namespace fs = std::filesystem;

namespace {

// The names in a folder that are slice ids; nothing when it cannot be listed.
void add_ids(const fs::path& folder, std::set<std::string>& ids) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir))
    if (chain::is_id(entry->d_name)) ids.insert(entry->d_name);
  ::closedir(dir);
}

// The record bytes of a slice whose anchor exists: slice.json, else the
// pending record (a stop between anchor and rename), else slice.json again in
// case the rename happened in between.
std::optional<std::string> anchored_bytes(const fs::path& folder, std::optional<std::string> record) {
  if (record) return record;
  for (const char* name : {kPendingName, kRecordName}) {
    auto bytes = read_opt(folder / name);
    if (bytes && *bytes) return **bytes;
  }
  return std::nullopt;
}

}  // namespace

ScanResult Vault::scan() const {
  ScanResult out;
  const auto anchors = slice_anchors();
  std::set<std::string> ids;
  add_ids(slices_folder(), ids);
  if (anchors) add_ids(*anchors, ids);
  for (const std::string& id : ids) {
    const fs::path folder = slices_folder() / id;
    auto record = read_opt(folder / kRecordName);
    if (!record) {
      out.broken = true;
      continue;
    }
    if (!anchors) {
      out.broken = out.broken || record->has_value();
      continue;
    }
    auto anchor = read_opt(*anchors / id);
    if (!anchor || !*anchor) {
      out.broken = out.broken || !anchor || record->has_value();
      continue;
    }
    auto bytes = anchored_bytes(folder, std::move(*record));
    if (!bytes || sys::sha256_hex(*bytes) != **anchor) {
      out.broken = true;
      continue;
    }
    auto parsed = read_record(*bytes);
    if (!parsed || parsed->slice_id != id || (parsed->origin == Origin::harness && parsed->v <= 3)) {
      out.broken = true;
      continue;
    }
    out.slices.push_back({std::move(*parsed)});
  }
  std::sort(out.slices.begin(), out.slices.end(), [](const CheckedSlice& a, const CheckedSlice& b) {
    return std::tie(a.record.created_ns, a.record.slice_id) < std::tie(b.record.created_ns, b.record.slice_id);
  });
  return out;
}

FamilyList Vault::families() const {
  FamilyList families;
  for (const CheckedSlice& slice : scan().slices) {
    for (const std::string& family : slice.record.family_ids) {
      auto it = std::find_if(families.begin(), families.end(), [&](const auto& f) { return f.first == family; });
      if (it == families.end()) it = families.insert(families.end(), {family, {}});
      it->second.push_back(slice.record);
    }
  }
  return families;
}

}  // namespace qv::vault
