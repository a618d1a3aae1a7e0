/*
 * Keeps one process-wide map of visible-symbol counts behind a mutex that both functions take. A
 * lookup returns the count by value, so nothing points into the map once the lock is released; a
 * slice never stored gives nullopt, which differs from a count of 0.
 */
#include "quorvel-engine/confirm/kept_visible.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace qv::shot {

namespace {

using Key = std::tuple<std::string, std::string, std::int64_t, bool>;

struct Kept {
  std::mutex mutex;
  std::map<Key, std::uint64_t> counts;
};

Kept& kept() {
  static Kept k;
  return k;
}

Key key_of(const vault::SliceRecord& s) {
  return {s.slice_id, s.data_sha256, s.boundary_ns, s.origin == vault::Origin::harness};
}

}  // namespace

void keep_visible(const vault::SliceRecord& slice, std::uint64_t visible_symbols) {
  std::lock_guard lock(kept().mutex);
  kept().counts.insert_or_assign(key_of(slice), visible_symbols);
}

std::optional<std::uint64_t> kept_visible(const vault::SliceRecord& slice) {
  std::lock_guard lock(kept().mutex);
  auto it = kept().counts.find(key_of(slice));
  if (it == kept().counts.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv::shot
