/*
 * Guards the table of open transactions: how many there are, what each may hold, and who owns one
 * once it leaves. room_in only judges, under the caller's lock, and that lock must stay held until
 * the file is added or the answer may go stale. take and temps_in_use lock the mutex themselves
 * and must not be called with it held, as std::mutex is not recursive.
 */
#include "quorvel-engine/project/checkpoint_table.h"

#include <fmt/format.h>

#include "quorvel-engine/project/path_compare.h"

namespace qv::checkpoint {

bool valid_txn_id(std::string_view txn) {
  if (txn.empty() || txn.size() > 64) return false;
  for (char c : txn) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> room_in(const std::map<std::string, Txn>& table, const std::string& txn,
                                   std::string_view root, std::string_view path) {
  if (table.empty()) return std::nullopt;
  auto it = table.find(txn);
  if (it != table.end()) {
    const Txn& t = it->second;
    if (!methods::same_path(t.root, root)) return "that txn belongs to another project";
    if (t.files.size() >= kMaxFilesPerTransaction) return "too many files in one revert";
    for (const auto& f : t.files)
      if (methods::same_path(f.path, path)) return fmt::format("{} is staged twice", path);
    return std::nullopt;
  }
  // Only a new id meets this limit: with four transactions open a fifth id is refused, while the
  // four can still take files.
  if (table.size() >= kMaxTransactions) return "too many reverts are staged at once";
  return std::nullopt;
}

std::optional<Txn> take(Transactions& txns, const std::string& txn) {
  std::lock_guard guard(txns.lock);
  // extract unlinks the entry under the lock, so of two calls racing for one id, one gets the
  // transaction and the other none.
  auto node = txns.table.extract(txn);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::set<std::string> temps_in_use(Transactions& txns) {
  std::lock_guard guard(txns.lock);
  std::set<std::string> names;
  for (const auto& [id, t] : txns.table)
    for (const auto& f : t.files)
      if (f.temp) names.insert(*f.temp);
  return names;
}

}  // namespace qv::checkpoint
